#pragma once
// Google Benchmark's console output plus each benchmark's time per
// iteration, so a bench can print its ratios to the baseline of the run.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0) {
        ns[r.run_name.function_name] = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
        cpuNs[r.run_name.function_name] = r.cpu_accumulated_time * 1e9 / static_cast<double>(r.iterations);
      }
    }
  }
  // Nanoseconds per iteration by benchmark name.
  std::map<std::string, double> ns;
  // The same in the process's CPU time, for goals about CPU on a busy machine.
  std::map<std::string, double> cpuNs;
};

}  // namespace bench
