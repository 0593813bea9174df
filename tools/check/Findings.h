// The commissioning check's findings: one per line as "file:line: error|warning: text".
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace Korvane::Check {

enum class TSeverity { Warning, Error };

struct TFinding {
    std::string File;  // relative to the configuration folder
    std::size_t Line = 0;  // from 1; 0 when it concerns the whole file
    TSeverity Severity = TSeverity::Warning;
    std::string Code;  // a short stable name for tools, e.g. "unknown-key"
    std::string Text;
};

class TReport {
public:
    // A file gives at most this many findings; the rest are counted in one more.
    static constexpr std::size_t PerFileLimit = 200;

    void Add(const std::string& File, std::size_t Line, TSeverity Severity, std::string Code, std::string Text);
    void Warning(const std::string& File, std::size_t Line, std::string Code, std::string Text)
    {
        Add(File, Line, TSeverity::Warning, std::move(Code), std::move(Text));
    }
    void Error(const std::string& File, std::size_t Line, std::string Code, std::string Text)
    {
        Add(File, Line, TSeverity::Error, std::move(Code), std::move(Text));
    }
    // Closes the per-file counts: one finding for what the limit held back.
    void Finish();

    const std::vector<TFinding>& Findings() const { return Findings_; }
    std::size_t Errors() const;
    std::size_t Warnings() const;
    // 0 clean, 1 warnings only, 2 errors.
    int ExitCode() const;

private:
    std::vector<TFinding> Findings_;
    std::map<std::string, std::size_t> PerFile;
    std::map<std::string, std::size_t> Dropped;
};

std::string FormatFinding(const TFinding& Finding);
std::string Summary(const TReport& Report);
// The findings as the JSON document of docs/commissioning.md.
std::string JsonReport(const std::string& Root, const TReport& Report);

} // namespace Korvane::Check
