// FindText and CopyRange over 100 MB, each next to the C library call that does the same work
// on the same bytes (memmem, memchr, memcpy). Run the release build:
//   cmake --preset bench && cmake --build --preset bench && build/bench/bench/pelmoric_buffer_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "buffer/SourceBuffer.h"

namespace {

const DWORD kBytes = 100u * 1000u * 1000u;
const char kMarker[] = "//%%RaRuz:CFoo%%";

enum ETextKind {
  kSource,    // ordinary C++ text: a "//" comment now and then, no marker
  kNearMiss,  // a begin marker of another name on every line: every slash is a candidate
  kSlashes,   // nothing but slashes: every byte is a candidate that fails at its third byte
};

const char* TextName(ETextKind eKind) {
  switch (eKind) {
    case kSource:
      return "source";
    case kNearMiss:
      return "near-miss markers";
    case kSlashes:
      return "slashes";
  }
  return "";
}

// kBytes of text of the kind, built once per kind.
const std::string& Text(ETextKind eKind) {
  static std::string texts[3];
  std::string& text = texts[eKind];
  if (text.empty()) {
    std::string strUnit;
    if (eKind == kSource)
      strUnit =
          "int CFoo::Count (int nStep)\r\n {\r\n   m_nCount += nStep;   // the running sum\r\n"
          "   return m_nCount;\r\n }\r\n\r\n";
    else if (eKind == kNearMiss)
      strUnit = "//%%RaRuz:CFoX%%\r\n";
    else
      strUnit = "/";
    text.reserve(kBytes + strUnit.size());
    while (text.size() < kBytes) text += strUnit;
    text.resize(kBytes);
  }
  return text;
}

// A locked buffer holding bytes, with the cursor at 0.
void FillBuffer(CSourceBuffer& buffer, const std::string& bytes) {
  buffer.Allocate(static_cast<DWORD>(bytes.size()));
  buffer.Lock();
  std::memcpy(buffer.GetCurrent(), bytes.data(), bytes.size());
}

void BM_FindText(benchmark::State& state) {
  ETextKind eKind = static_cast<ETextKind>(state.range(0));
  CSourceBuffer buffer;
  FillBuffer(buffer, Text(eKind));
  const CString strMarker(kMarker);
  for (auto _ : state) {
    buffer.Rewind();
    BOOL bFound = buffer.FindText(strMarker);
    benchmark::DoNotOptimize(bFound);
    if (bFound) state.SkipWithError("the marker was found");
  }
  state.SetLabel(TextName(eKind));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void BM_Memmem(benchmark::State& state) {
  ETextKind eKind = static_cast<ETextKind>(state.range(0));
  const std::string& text = Text(eKind);
  for (auto _ : state) {
    const void* p = memmem(text.data(), text.size(), kMarker, sizeof kMarker - 1);
    benchmark::DoNotOptimize(p);
  }
  state.SetLabel(TextName(eKind));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// The floor for any forward search: one memchr for a byte that is not there.
void BM_Memchr(benchmark::State& state) {
  const std::string& text = Text(kSource);
  for (auto _ : state) {
    const void* p = std::memchr(text.data(), '\x01', text.size());
    benchmark::DoNotOptimize(p);
  }
  state.SetLabel(TextName(kSource));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// CopyRange of the whole source into a locked destination that has the room already.
void BM_CopyRange(benchmark::State& state) {
  CSourceBuffer source;
  FillBuffer(source, Text(kSource));
  CSourceBuffer dest;
  dest.Allocate(kBytes);
  dest.Lock();
  std::memset(dest.GetCurrent(), 0, kBytes);
  for (auto _ : state) {
    dest.Rewind();
    BOOL bCopied = source.CopyRange(dest, 0, 0xFFFFFFFF);
    benchmark::DoNotOptimize(bCopied);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void BM_Memcpy(benchmark::State& state) {
  const std::string& text = Text(kSource);
  std::string dest(kBytes, '\0');
  for (auto _ : state) {
    std::memcpy(&dest[0], text.data(), kBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// As an operation copies a head: into a fresh output of 10 bytes, which grows to 100 MB.
void BM_CopyRangeIntoNewOutput(benchmark::State& state) {
  CSourceBuffer source;
  FillBuffer(source, Text(kSource));
  for (auto _ : state) {
    CSourceBuffer output;
    output.Allocate(10);
    output.Lock();
    BOOL bCopied = source.CopyRange(output, 0, 0xFFFFFFFF);
    benchmark::DoNotOptimize(bCopied);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// The same with the C library: a fresh allocation and one memcpy.
void BM_MallocMemcpy(benchmark::State& state) {
  const std::string& text = Text(kSource);
  for (auto _ : state) {
    char* p = static_cast<char*>(std::malloc(kBytes));
    std::memcpy(p, text.data(), kBytes);
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
    std::free(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

BENCHMARK(BM_FindText)->DenseRange(kSource, kSlashes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memmem)->DenseRange(kSource, kSlashes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memchr)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyRangeIntoNewOutput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MallocMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
