// Runs a fuzz target without libFuzzer: every file of the given folders (or
// the given files) once, then deterministic mutations of each, so the reader
// sees truncated, flipped and spliced input. The mutations share a budget
// (2000 per input for a few seeds, fewer for a large corpus, at least 50) and
// a time limit: they go round the inputs one mutation each per turn and stop
// when the limit has passed, so a slow reader or a busy machine shortens the
// replay evenly for every seed instead of leaving seeds out. Every seed is
// always run unmutated and mutated at least once. KORVANE_REPLAY_SECONDS sets
// the limit, counted from the start (default 20; 0 for none: the whole
// budget).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// KORVANE_REPLAY_LAST names a file that holds each input while it runs, so
// the one that brings the program down can be kept as a seed.
const char* LastInputPath = std::getenv("KORVANE_REPLAY_LAST");

void Run(const std::vector<uint8_t>& bytes) {
  if (LastInputPath) {
    std::ofstream(LastInputPath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Copy into an exact-size heap block so the sanitizer sees reads past the end.
  std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::vector<uint8_t>> inputs;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (auto& e : std::filesystem::recursive_directory_iterator(p))
        if (e.is_regular_file()) inputs.push_back(ReadAll(e.path()));
    } else if (std::filesystem::is_regular_file(p)) {
      inputs.push_back(ReadAll(p));
    }
  }
  inputs.push_back({});
  double seconds = 20;
  if (const char* limit = std::getenv("KORVANE_REPLAY_SECONDS")) seconds = std::atof(limit);
  const auto start = std::chrono::steady_clock::now();
  const auto timeUp = [&] {
    return seconds > 0 &&
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds;
  };
  for (const auto& in : inputs) Run(in);
  size_t runs = inputs.size();
  std::mt19937 rng(12345);
  const size_t mutations = std::clamp<size_t>(40000 / inputs.size(), 50, 2000);
  size_t round = 0;
  for (; round < mutations && (round == 0 || !timeUp()); ++round) {
    for (const auto& in : inputs) {
      std::vector<uint8_t> v = in;
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        switch (rng() % 5) {
          case 0:  // flip a byte
            if (!v.empty()) v[rng() % v.size()] = static_cast<uint8_t>(rng());
            break;
          case 1:  // truncate
            if (!v.empty()) v.resize(rng() % v.size());
            break;
          case 2:  // insert a byte
            v.insert(v.begin() + (v.empty() ? 0 : rng() % (v.size() + 1)),
                     static_cast<uint8_t>(rng()));
            break;
          case 3:  // duplicate a slice
            if (!v.empty()) {
              size_t a = rng() % v.size(), n = 1 + rng() % (v.size() - a);
              std::vector<uint8_t> s(v.begin() + a, v.begin() + a + n);
              v.insert(v.begin() + rng() % (v.size() + 1), s.begin(), s.end());
            }
            break;
          default:  // splice another input's tail
            if (!inputs.empty()) {
              const auto& o = inputs[rng() % inputs.size()];
              if (!o.empty()) {
                size_t a = rng() % o.size();
                v.resize(v.empty() ? 0 : rng() % v.size());
                v.insert(v.end(), o.begin() + a, o.end());
              }
            }
        }
      }
      Run(v);
      ++runs;
    }
  }
  std::printf("%zu inputs replayed (%zu seeds, %zu of %zu mutation rounds)\n", runs, inputs.size(), round,
              mutations);
  return 0;
}
