// An application: has the DSP remove a whistle from a tone, and checks what comes back.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <span>
#include <vector>

#include "apps/log.h"
#include "apps/pd.h"
#include "fir.h"

namespace {

namespace apps = ravix::apps;
using std::numbers::pi;

constexpr int kSampleRate = 48'000;
constexpr int kSamples = kSampleRate;  // one second
constexpr double kToneHz = 440;
constexpr double kWhistleHz = 12'000;
constexpr double kCutoffHz = 4'000;

constexpr int kTaps = 63;
constexpr int kDelay = kTaps / 2;  // in samples: the taps are symmetric
constexpr double kTolerance = 1e-3;

double sine(double hz, int sample) { return std::sin(2 * pi * hz * sample / kSampleRate); }

// The ideal low-pass response, under a Blackman window.
std::vector<float> low_pass_taps() {
  std::vector<float> taps;
  for (int n = -kDelay; n <= kDelay; ++n) {
    const double ideal = n == 0 ? 2 * kCutoffHz / kSampleRate : sine(kCutoffHz, n) / (pi * n);
    const double angle = pi * n / kDelay;
    const double window = 0.42 + 0.5 * std::cos(angle) + 0.08 * std::cos(2 * angle);
    taps.push_back(static_cast<float>(ideal * window));
  }
  return taps;
}

void fill_with_tone_and_whistle(std::span<float> samples) {
  for (int n = 0; n < kSamples; ++n)
    samples[n] = static_cast<float>(sine(kToneHz, n) + sine(kWhistleHz, n));
}

// The root mean square of what is not the tone, once the filter has settled.
double distance_from_tone(std::span<const float> samples, int delay) {
  double sum = 0;
  for (int n = kTaps; n < kSamples; ++n) sum += std::pow(samples[n] - sine(kToneHz, n - delay), 2);
  return std::sqrt(sum / (kSamples - kTaps));
}

// A line without a file is only the forwarder's notice that it has stopped.
void show_log_line(const apps::ForwardedLine& line) {
  if (!line.file.empty()) std::printf("the DSP logs: %s\n", line.text.c_str());
}

bool filter_and_check() {
  apps::Pd pd;
  const apps::Handle fir = pd.open(FIR_NAME);
  std::puts("opened the module: its signature is good");

  // The DSP works on these two in place. Ordinary memory, such as the taps, is copied for it.
  const apps::Buffer noisy = pd.allocate(kSamples * sizeof(float));
  const apps::Buffer clean = pd.allocate(kSamples * sizeof(float));
  fill_with_tone_and_whistle(noisy.as<float>());
  {
    const apps::LogForwarding log(pd, apps::SlotQueue{}, show_log_line);
    if (const int code = fir.call(FIR_FILTER, {low_pass_taps(), noisy}, {clean}))
      throw apps::Error(code, "cannot filter");
  }

  const double before = distance_from_tone(noisy.as<float>(), 0);
  const double after = distance_from_tone(clean.as<float>(), kDelay);
  const bool good = after < kTolerance;
  std::printf("distance from the pure %.0f Hz tone: %.5f before, %.5f after: %s\n", kToneHz, before,
              after, good ? "the whistle is gone" : "WRONG");
  return good;
}

}  // namespace

int main() {
  try {
    return filter_and_check() ? EXIT_SUCCESS : EXIT_FAILURE;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return EXIT_FAILURE;
  }
}
