// Parsing generated XML documents of 1 to 50 MB (dialogue-like items with
// attributes, multilingual CDATA texts, parameters and plain text) with the
// framework's parser, next to libxml2's tree parser on the same bytes.
//
// Counters: bytes per second; "tree_MB", the heap the finished tree holds;
// "peak_MB", the process's peak resident size (meaningful when one
// benchmark runs per process: --benchmark_filter=...).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>
#include <sys/resource.h>

#include <map>
#include <random>
#include <string>

#include "lib/gameplay/Korvane.Xml.Document.h"

using namespace Korvane;

namespace {

std::string Words(std::mt19937& ARng, int ACount) {
  // The last "e" is a separate literal because a hex escape swallows every hex digit after it:
  // "\x9Fe" would be read as one value too large for a char.
  static const char* const kWords[] = {"the", "fish", "swims", "through", "coral", "reef", "light", "and",
                                       "shadow", "f\xC3\xBCr", "gr\xC3\xBC\xC3\x9F" "e", "water", "blue"};
  std::string s;
  for (int i = 0; i < ACount; ++i) {
    if (i) s += ' ';
    s += kWords[ARng() % std::size(kWords)];
  }
  return s;
}

// Builds the text for a size once and then returns the cached string, so both parsers read the
// same bytes. References stay valid as other sizes are added, since std::map does not move its
// elements.
const std::string& Document(size_t AMegabytes) {
  static std::map<size_t, std::string> cache;
  std::string& text = cache[AMegabytes];
  if (!text.empty()) return text;
  // The fixed seed restarts for each size, so a smaller document holds the same leading items as a
  // larger one.
  std::mt19937 rng(7);
  text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<dialogue name=\"Reef\" version=\"3\">\r\n";
  // The size is tested before each item, so the text ends past the limit by less than one item,
  // plus the closing tag.
  for (int id = 0; text.size() < AMegabytes * 1048576; ++id) {
    // Item 1000 gets x="23.25" (1000 % 977 = 23) and y="-83.5" (1000 % 131 = 83).
    text += "\t<item id=\"" + std::to_string(id) + "\" class=\"TDialogueItem\" x=\"" + std::to_string(id % 977) +
            ".25\" y=\"-" + std::to_string(id % 131) + ".5\" visible=\"True\">\r\n";
    text += "\t\t<text type=\"multilingual\">\r\n";
    for (const char* lang : {"en-us", "de-de"}) {
      text += "\t\t\t<lang id=\"";
      text += lang;
      text += "\">\r\n\t\t\t\t<![CDATA[" + Words(rng, 12) + "]]>\r\n\t\t\t</lang>\r\n";
    }
    text += "\t\t</text>\r\n";
    text += "\t\t<parameter name=\"count\" type=\"Integer\">" + std::to_string(id * 7) + "</parameter>\r\n";
    text += "\t\t<note>" + Words(rng, 6) + " &amp; " + Words(rng, 3) + "</note>\r\n";
    text += "\t\t<!-- item " + std::to_string(id) + " -->\r\n";
    text += "\t</item>\r\n";
  }
  text += "</dialogue>\r\n";
  return text;
}

// Counts bytes in allocated chunks; freed chunks that malloc keeps do not count.
double HeapMB() { return static_cast<double>(mallinfo2().uordblks) / 1048576.0; }

// Linux gives ru_maxrss in kilobytes, hence one division by 1024. The mark never falls during the
// process and includes the cached text.
double PeakMB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_XmlParse(benchmark::State& AState) {
  const std::string& text = Document(static_cast<size_t>(AState.range(0)));
  double tree = 0;
  for (auto _ : AState) {
    const double before = HeapMB();
    TObjectPtr<TQv_XmlDocument> doc(TQv_XmlDocument::Create());
    doc->loadFromString(text);
    // Read while the document is still alive; the counter keeps the last iteration's value.
    tree = HeapMB() - before;
    benchmark::DoNotOptimize(doc->root());
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * text.size()));
  AState.counters["tree_MB"] = tree;
  AState.counters["peak_MB"] = PeakMB();
}
BENCHMARK(BM_XmlParse)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_Libxml2Parse(benchmark::State& AState) {
  const std::string& text = Document(static_cast<size_t>(AState.range(0)));
  double tree = 0;
  for (auto _ : AState) {
    const double before = HeapMB();
    // "bench.xml" is only a base name for messages; the bytes come from memory. The length
    // parameter is an int, which 50 MB fits.
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "bench.xml", nullptr, 0);
    tree = HeapMB() - before;
    benchmark::DoNotOptimize(doc);
    // Freed inside the iteration, so the release is timed, as is the destruction of doc in
    // BM_XmlParse.
    xmlFreeDoc(doc);
  }
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * text.size()));
  AState.counters["tree_MB"] = tree;
  AState.counters["peak_MB"] = PeakMB();
}
BENCHMARK(BM_Libxml2Parse)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_XmlWrite(benchmark::State& AState) {
  const std::string& text = Document(static_cast<size_t>(AState.range(0)));
  TObjectPtr<TQv_XmlDocument> doc(TQv_XmlDocument::Create());
  doc->loadFromString(text);
  size_t written = 0;
  for (auto _ : AState) {
    written = doc->saveToBytes(true).size();
    benchmark::DoNotOptimize(written);
  }
  // Throughput is based on the bytes produced, not the length of the parsed text.
  AState.SetBytesProcessed(static_cast<int64_t>(AState.iterations() * written));
}
BENCHMARK(BM_XmlWrite)->Arg(10)->Unit(benchmark::kMillisecond);

}  // namespace
