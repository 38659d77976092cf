// One frame of the interactive screen at 200 x 60 with a full conversation: the time to build
// it from the App (draw_ui: the whole history wrapped, the visible part laid into cells) and
// to diff it against the frame before (frame_bytes), which is what the screen does after each
// event. The goal is under 1 ms for both together.
//
// The conversation holds the most a screen loads (500 entries) of mixed lengths and scripts,
// with day rules, file entries, three transfers and two offers. Each round appends one
// message, as an arriving message does, so the diff has real changes to find; the figures are
// the median and the 99th percentile over the rounds, on the thread's own CPU clock as well.
//
// Usage: screen_bench [rounds, default 2000]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/term/frame_writer.h"
#include "cli/tui/app.h"
#include "cli/tui/draw.h"

namespace {

using namespace vq;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 200;
constexpr int kHeight = 60;
constexpr std::time_t kNow = 1707123900;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

Clock::duration thread_cpu_time() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

storage::ChatEntry entry(std::size_t i) {
  static const std::vector<std::string> texts = {
      "ok",
      "Did you get the photos from Saturday? The ones from the lake came out really well.",
      "Sure — I'll send the slides after lunch, they're nearly done. Café at 3?",
      "見てください、これは長いメッセージです。改行されるかどうか確認しましょう。",
      "🎉🎉 congrats!! 👨‍👩‍👧 family dinner on Sunday, bring the 🇩🇪 flag",
      std::string(180, 'a') + " and a very long word that will be broken across several lines",
      "line one\nline two\nline three",
  };
  storage::ChatEntry e;
  e.conv = "ann";
  e.dir = i % 3 == 0 ? storage::Direction::kOut : storage::Direction::kIn;
  e.sender_name = "Ann Example";
  e.ts = (std::int64_t{kNow} - static_cast<std::int64_t>(500 - i) * 1800) * 1000;
  e.mid = "m" + std::to_string(i);
  e.delivered = i % 2 == 0;
  if (i % 25 == 7) {
    e.kind = storage::EntryKind::kFile;
    e.file = storage::FileSummary{"holiday photos", 48'000'000, 31, {"/home/u/Downloads/x"}};
  } else {
    e.text = texts[i % texts.size()];
  }
  return e;
}

tui::App sample() {
  tui::App app;
  app.me = "abcd-efgh-ijkl";
  app.config.display_name = "office-pc";
  app.config.technical_name = "office_pc";
  for (int i = 0; i < 12; ++i) {
    api::PeerInfo p;
    p.id = i == 0 ? "ann" : "peer" + std::to_string(i);
    p.name = i == 0 ? "Ann Example" : "Device " + std::to_string(i);
    p.online = i % 2 == 0;
    app.peers.push_back(p);
  }
  app.current = "ann";
  std::vector<storage::ChatEntry>& c = app.conversations["ann"];
  for (std::size_t i = 0; i < 500; ++i) c.push_back(entry(i));
  for (int i = 0; i < 3; ++i) {
    api::TransferSnapshot t;
    t.tid = "t" + std::to_string(i);
    t.peer_id = "ann";
    t.label = "file " + std::to_string(i);
    t.total_bytes = 1000;
    t.done_bytes = 300 * static_cast<std::uint64_t>(i);
    t.state = api::TransferState::kActive;
    app.transfers[t.tid] = t;
  }
  app.offers.resize(2);
  app.offers[0].peer_name = "Device 2";
  app.offers[0].label = "notes.txt";
  app.offers[1].peer_name = "Device 4";
  app.offers[1].label = "3 files";
  app.unread = {{"peer2", 4}, {"everyone", 1}};
  tui::set_status(app, "Attached 1 item(s) — press Enter to send, Esc to remove");
  app.input = "typing a reply…";
  app.cursor = 15;
  return app;
}

struct Figures {
  std::vector<double> wall;
  std::vector<double> cpu;
};

void report(const char* name, Figures& f) {
  auto pick = [](std::vector<double>& v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  };
  std::printf("%-34s median %7.1f us  p99 %7.1f us   (thread CPU: median %7.1f us)\n", name,
              pick(f.wall, 0.5), pick(f.wall, 0.99), pick(f.cpu, 0.5));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
  tui::App app = sample();
  term::CellBuffer previous = tui::draw_ui(app, kWidth, kHeight, kNow);
  Figures build;
  Figures diff;
  Figures both;
  std::size_t bytes = 0;
  for (int round = 0; round < rounds; ++round) {
    // A message arrives: the history moves up a line.
    std::vector<storage::ChatEntry>& c = app.conversations["ann"];
    c.erase(c.begin());
    c.push_back(entry(500 + static_cast<std::size_t>(round)));

    const Clock::time_point t0 = Clock::now();
    const Clock::duration c0 = thread_cpu_time();
    term::CellBuffer next = tui::draw_ui(app, kWidth, kHeight, kNow);
    const Clock::time_point t1 = Clock::now();
    const Clock::duration c1 = thread_cpu_time();
    const std::string out = term::frame_bytes(&previous, next);
    const Clock::time_point t2 = Clock::now();
    const Clock::duration c2 = thread_cpu_time();

    build.wall.push_back(micros(t1 - t0));
    build.cpu.push_back(micros(c1 - c0));
    diff.wall.push_back(micros(t2 - t1));
    diff.cpu.push_back(micros(c2 - c1));
    both.wall.push_back(micros(t2 - t0));
    both.cpu.push_back(micros(c2 - c0));
    bytes += out.size();
    previous = std::move(next);
  }
  std::printf("screen at %dx%d, 500 entries, %d rounds, %zu bytes written per frame on average\n",
              kWidth, kHeight, rounds, bytes / static_cast<std::size_t>(rounds));
  report("build (draw_ui)", build);
  report("diff (frame_bytes)", diff);
  report("build + diff", both);
  return 0;
}
