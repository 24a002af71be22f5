#include "serial_harness.h"

#include <cstring>

#include "platform.h"

namespace serial_test {
namespace {

Harness* g_harness = nullptr;

void image_main() {
  PT_setup();
  g_harness->setup_done = g_harness->board.now();
  INTEnableSystemMultiVectoredInt();
  // Without threads the core idles between interrupts.
  while (g_harness->threads.empty()) kestrel_wait();
  for (;;) {
    for (const auto& thread : g_harness->threads) thread();
  }
}

}  // namespace

Harness::Harness()
    : adapter(board.add_part<kestrel::board::SerialAdapter>(board, board.pins().b(8), board.pins().b(10))),
      uart(board.device<kestrel::board::Uart2>()),
      dma(board.device<kestrel::board::Dma>()) {
  g_harness = this;
  // The serial globals start as the image's do, whatever an earlier test left.
  std::memset(PT_term_buffer, 0, sizeof PT_term_buffer);
  std::memset(PT_send_buffer, 0, sizeof PT_send_buffer);
  num_char = 0;
  num_send_chars = 0;
}

Harness::~Harness() { g_harness = nullptr; }

void Harness::type_at(Cycles at, std::string bytes) {
  auto event = std::make_unique<Event>([this, bytes] { adapter.send(bytes); });
  board.scheduler().schedule(*event, at);
  typing_.push_back(std::move(event));
}

void Harness::run_until(Cycles limit) { board.run(image_main, limit); }

int LineReader::run() {
  PT_BEGIN(&pt_thread);
  PT_YIELD_UNTIL(&pt_thread, time_tick_millsec >= start_ms);
  for (;;) {
    PT_SPAWN(&pt_thread, &pt_input, PT_GetSerialBuffer(&pt_input));
    const void* end = std::memchr(PT_term_buffer, 0, sizeof PT_term_buffer);
    const std::size_t length = end ? static_cast<const char*>(end) - PT_term_buffer : sizeof PT_term_buffer;
    lines.push_back(Line{std::string(PT_term_buffer, length), num_char, end != nullptr});
  }
  PT_END(&pt_thread);
}

}  // namespace serial_test
