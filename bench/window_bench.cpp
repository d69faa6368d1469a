// The window under the offscreen platform, for the benchmarks: one search from the form as
// the Search button runs it, then the program ends.
//   window_bench search FILESPEC [TEXT]   prints the share of the search spent in the
//                                         window's pumps, then the seconds the search took
//                                         inside the window; a search text comes with found
//                                         lines
//   window_bench memory FILESPEC          peak resident memory of the empty window and after
//                                         the search, per entry; scrolling to the end and
//                                         selecting the last entry; Stop's delay
// The drives come from TROVIX_DRIVE_<L>; the current drive is selected, as at start-up.
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "resources/Resources.h"
#include "shell/TVixApp.h"

namespace {

using Clock = std::chrono::steady_clock;

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: window_bench search|memory FILESPEC [TEXT]\n");
    return 2;
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string mode = argv[1];
  QApplication app(argc, argv);
  auto frame = trovix::shell::MakeMainWindow();
  frame->show();
  QApplication::processEvents();
  auto& form = frame->form();
  form.findChild<QLineEdit*>("fileSpec")->setText(QString::fromUtf8(argv[2]));
  if (argc > 3) {
    form.findChild<QLineEdit*>("searchText")->setText(QString::fromUtf8(argv[3]));
    form.engine().DisplayFoundText = 1;
  }

  if (mode == "search") {
    const auto start = Clock::now();
    form.Command(trovix::res::IDC_SEARCH);
    const double ms = Ms(Clock::now() - start);
    // What the window adds: the share of the search spent in its pumps.
    std::printf("pump_percent %.1f\n", ms > 0 ? 100.0 * Ms(form.pump().Busy()) / ms : 0.0);
    std::printf("%.6f\n", ms / 1000.0);
    return form.resultList().Count() > 0 ? 0 : 1;
  }

  const long emptyKiB = PeakKiB();
  form.Command(trovix::res::IDC_SEARCH);
  auto& list = form.resultList();
  const long fullKiB = PeakKiB();
  const int entries = list.Count();

  // Scrolling to the end and selecting the last entry, painted.
  const auto scrollStart = Clock::now();
  list.ScrollTo(entries - 1);
  list.SetSelIndex(entries - 1);
  list.viewport()->repaint();
  const double scrollMs = Ms(Clock::now() - scrollStart);

  // Stop pressed 300 ms into a second search of the same tree (the list cleared first).
  Clock::time_point due, returned;
  QTimer::singleShot(300, &form, [&] {
    due = Clock::now();
    form.Command(trovix::res::IDC_STOP);
  });
  const auto searchStart = Clock::now();
  form.Command(trovix::res::IDC_SEARCH);
  returned = Clock::now();
  const double stopMs = Ms(returned - searchStart) - 300.0;  // negative: ended before Stop

  std::printf("entries %d\n", entries);
  std::printf("peak_empty_kib %ld\npeak_full_kib %ld\n", emptyKiB, fullKiB);
  std::printf("bytes_per_entry %.1f\n", entries ? (fullKiB - emptyKiB) * 1024.0 / entries : 0.0);
  std::printf("scroll_select_ms %.2f\n", scrollMs);
  std::printf("stop_ms %.1f\n", stopMs);
  return 0;
}
