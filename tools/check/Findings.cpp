/*
 * Collects findings, derives the counts and exit code from them, and formats them as text lines, a
 * summary or JSON. Add holds back what exceeds the per-file limit, and Finish turns those
 * held-back counts into findings, so it must run after the last Add and before any count or output
 * is taken.
 */
#include "Findings.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace Korvane::Check {

void TReport::Add(const std::string& File, std::size_t Line, TSeverity Severity, std::string Code, std::string Text)
{
    // A binary or huge file would give a finding a line; a few say enough.
    if (++PerFile[File] > PerFileLimit) {
        // The first 200 findings of a file are stored, so 250 calls for it leave a count of 50
        // here.
        ++Dropped[File];
        return;
    }
    Findings_.push_back(TFinding{File, Line, Severity, std::move(Code), std::move(Text)});
}

void TReport::Finish()
{
    // Stored directly because Add would hold these back too, their files being over the limit.
    // Clearing Dropped keeps a second call from repeating them.
    for (const auto& [File, Count] : Dropped)
        Findings_.push_back(TFinding{File, 0, TSeverity::Warning, "more-findings",
                                     std::to_string(Count) + " more findings in this file are not shown"});
    Dropped.clear();
}

std::size_t TReport::Errors() const
{
    return static_cast<std::size_t>(std::count_if(Findings_.begin(), Findings_.end(),
                                                  [](const TFinding& F) { return F.Severity == TSeverity::Error; }));
}

std::size_t TReport::Warnings() const
{
    return Findings_.size() - Errors();
}

int TReport::ExitCode() const
{
    return Errors() > 0 ? 2 : Warnings() > 0 ? 1 : 0;
}

std::string FormatFinding(const TFinding& Finding)
{
    std::string Where = Finding.File;
    if (Finding.Line > 0)
        Where += ":" + std::to_string(Finding.Line);
    return Where + ": " + (Finding.Severity == TSeverity::Error ? "error" : "warning") + ": " + Finding.Text;
}

std::string Summary(const TReport& Report)
{
    const std::size_t Errors = Report.Errors(), Warnings = Report.Warnings();
    if (Errors == 0 && Warnings == 0)
        return "no findings";
    // Exactly 1 takes the singular: "1 error, 0 warnings".
    return std::to_string(Errors) + (Errors == 1 ? " error, " : " errors, ") + std::to_string(Warnings) +
           (Warnings == 1 ? " warning" : " warnings");
}

std::string JsonReport(const std::string& Root, const TReport& Report)
{
    // Made an array explicitly so that a report without findings writes [] rather than null.
    nlohmann::json Findings = nlohmann::json::array();
    for (const TFinding& F : Report.Findings())
        Findings.push_back({{"file", F.File},
                            {"line", F.Line},
                            {"severity", F.Severity == TSeverity::Error ? "error" : "warning"},
                            {"code", F.Code},
                            {"text", F.Text}});
    const nlohmann::json Document = {{"version", 1},         {"root", Root},
                                     {"findings", Findings}, {"errors", Report.Errors()},
                                     {"warnings", Report.Warnings()}, {"exit", Report.ExitCode()}};
    // Texts from broken files may hold bytes that are not UTF-8; they are replaced.
    return Document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace Korvane::Check
