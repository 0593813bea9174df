// Peak heap of opening a large INI file, as a multiple of the file's size.
//
// A counting global operator new (on the C library's heap, Linux) sees every allocation
// of the program, the runtime library's included. Each run opens the file once and reports the highest number of
// heap bytes live at any moment while the object was made, less what was live before.
// The files stay just under FileSystem::MaxReadFileSize, which is refused.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <stdexcept>
#include <string>

#include "platform/FileSystem.h"
#include "platform/IniFile.h"

// The replacements below take their blocks from malloc and give them back to free, which
// GCC, seeing new and delete inlined into them, takes for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<std::size_t> LiveBytes {0};
std::atomic<std::size_t> PeakBytes {0};

// Blocks are counted by the size the C library gives them, at allocation and at release
// alike, so every form of delete counts what its new counted.
void* Allocate(std::size_t Size)
{
    void* Block = std::malloc(Size == 0 ? 1 : Size);
    if (Block == nullptr)
        return nullptr;
    const std::size_t Bytes = ::malloc_usable_size(Block);
    const std::size_t Now = LiveBytes.fetch_add(Bytes) + Bytes;
    std::size_t Peak = PeakBytes.load();
    while (Now > Peak && !PeakBytes.compare_exchange_weak(Peak, Now)) {
    }
    return Block;
}

void Release(void* Block) noexcept
{
    if (Block == nullptr)
        return;
    LiveBytes.fetch_sub(::malloc_usable_size(Block));
    std::free(Block);
}

} // namespace

void* operator new(std::size_t Size)
{
    if (void* Pointer = Allocate(Size))
        return Pointer;
    throw std::bad_alloc();
}
void* operator new[](std::size_t Size)
{
    return operator new(Size);
}
void* operator new(std::size_t Size, const std::nothrow_t&) noexcept
{
    return Allocate(Size);
}
void* operator new[](std::size_t Size, const std::nothrow_t&) noexcept
{
    return Allocate(Size);
}
void operator delete(void* Pointer) noexcept
{
    Release(Pointer);
}
void operator delete[](void* Pointer) noexcept
{
    Release(Pointer);
}
void operator delete(void* Pointer, std::size_t) noexcept
{
    Release(Pointer);
}
void operator delete[](void* Pointer, std::size_t) noexcept
{
    Release(Pointer);
}
void operator delete(void* Pointer, const std::nothrow_t&) noexcept
{
    Release(Pointer);
}
void operator delete[](void* Pointer, const std::nothrow_t&) noexcept
{
    Release(Pointer);
}

namespace {

namespace fs = std::filesystem;
using Korvane::TIniFile;

constexpr uint64_t TargetSize = Korvane::FileSystem::MaxReadFileSize - 64 * 1024;

// Writes sections made by Section(Number, Text) until the file is about TargetSize.
template <typename TMakeSection>
fs::path WriteFile(const fs::path& File, TMakeSection MakeSection)
{
    std::string Text;
    Text.reserve(TargetSize + 65536);
    for (int Number = 0;; ++Number) {
        std::string Section;
        MakeSection(Number, Section);
        if (Text.size() + Section.size() > TargetSize)
            break;
        Text += Section;
    }
    std::ofstream Out(File, std::ios::binary | std::ios::trunc);
    Out << Text;
    if (!Out)
        throw std::runtime_error("cannot write " + File.string());
    return File;
}

// The scheme's own shape, its largest table repeated: "s_g_k=0" keys, 11 bytes a line.
void SchemeSection(int Number, std::string& Text)
{
    Text += "[MapState" + std::to_string(Number) + "]\r\n";
    for (int S = 0; S < 256; ++S)
        for (int G = 0; G < 8; ++G)
            for (int K = 0; K < 3; ++K)
                Text += std::to_string(S) + "_" + std::to_string(G) + "_" + std::to_string(K) + "=" +
                        std::to_string((S + G + K) % 2) + "\r\n";
}

// A host's settings: named keys with texts, comments and blank lines, about 50 bytes a line.
void SettingsSection(int Number, std::string& Text)
{
    Text += "; Касса " + std::to_string(Number) + "\r\n[Host" + std::to_string(Number) + "]\r\n";
    for (int K = 0; K < 200; ++K)
        Text += "Parameter" + std::to_string(K) + " = Значение номер " + std::to_string(K * 7) + "\r\n";
    Text += "\r\n";
}

class TFixture {
public:
    TFixture()
    {
        std::random_device Seed;
        Dir = fs::temp_directory_path() / ("korvane-bench-" + std::to_string(Seed()));
        fs::create_directories(Dir);
        Files[0] = WriteFile(Dir / "Scheme.ini", SchemeSection);
        Files[1] = WriteFile(Dir / "Settings.ini", SettingsSection);
    }
    ~TFixture()
    {
        std::error_code Ec;
        fs::remove_all(Dir, Ec);
    }
    TFixture(const TFixture&) = delete;
    TFixture& operator=(const TFixture&) = delete;

    const fs::path& File(int64_t Index) const { return Files[static_cast<std::size_t>(Index)]; }

private:
    fs::path Dir;
    fs::path Files[2];
};

const TFixture& Fixture()
{
    static const TFixture Instance;
    return Instance;
}

// Opening the file: read, index every section and key, then one lookup.
void BM_OpenPeakHeap(benchmark::State& State)
{
    const fs::path& File = Fixture().File(State.range(0));
    const double FileBytes = static_cast<double>(fs::file_size(File));
    const std::string Path = File.string();
    std::size_t Peak = 0;
    for (auto _ : State) {
        const std::size_t Before = LiveBytes.load();
        PeakBytes.store(Before);
        {
            TIniFile Ini(Path);
            benchmark::DoNotOptimize(Ini.ReadInteger("MapState0", "0_0_0", -1));
        }
        Peak = PeakBytes.load() - Before;
    }
    State.SetLabel(State.range(0) == 0 ? "scheme lines" : "settings lines");
    State.counters["file_MB"] = FileBytes / 1e6;
    State.counters["peak_MB"] = static_cast<double>(Peak) / 1e6;
    State.counters["peak_per_file_byte"] = static_cast<double>(Peak) / FileBytes;
}
BENCHMARK(BM_OpenPeakHeap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
