// Cost of turning a 300-character payment text into the QR window's module
// matrix (level M), against hashing the same text with SHA-256 in the same
// run. The encoding runs on the UI thread when an Alipay order arrives, so
// it should stay well under a millisecond.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include "githubrel/system.h"
#include "ui/qr_code.h"

#include "ratio_reporter.h"

namespace {

std::string PayText() {
  std::string s = "https://qr.alipay.com/";
  for (std::size_t i = 0; s.size() < 300; ++i) s += "abcdefghijklmnopqrstuvwxyz0123456789"[i * 7 % 36];
  return s;
}

void BM_Baseline_Sha256OfTheText(benchmark::State& state) {
  std::string text = PayText();
  for (auto _ : state) {
    githubrel::sys::Sha256 h;
    h.Update(text.data(), text.size());
    benchmark::DoNotOptimize(h.HexFinal());
  }
}
BENCHMARK(BM_Baseline_Sha256OfTheText);

void BM_EncodeQr300(benchmark::State& state) {
  std::string text = PayText();
  for (auto _ : state) {
    auto m = ui::EncodeQr(text);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_EncodeQr300);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double base = reporter.ns["BM_Baseline_Sha256OfTheText"];
  double qr = reporter.ns["BM_EncodeQr300"];
  if (base > 0 && qr > 0) {
    std::printf("\nQR of a 300-character text: %.1f us, x%.1f a SHA-256 of it (%.1f us); %.1f%% of a millisecond\n",
                qr / 1e3, qr / base, base / 1e3, qr / 1e6 * 100);
  }
  benchmark::Shutdown();
  return 0;
}
