/*
 * Owns a running core and ends it in a fixed order, while a reader thread copies its output into a
 * ring of the newest bytes. read_core_output runs on that thread and shares the LogTail with the
 * owner, so the tail's mutex guards both sides. end(), the destructor and move assignment lead to
 * drop_core_process, which stops the processes, joins the reader through collect_core_log and
 * deletes the configuration file. A null child_ marks a core as ended or moved from.
 */
#include "platform/core_process.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "common/poisonable_mutex.h"
#include "common/utf8.h"

namespace kiv {

LogTail::LogTail() : ring_(std::make_unique<char[]>(kCapacity)) {}

void LogTail::append(std::string_view bytes) {
  // Only the last kCapacity bytes could survive, so a longer chunk is cut first: of 20000 bytes,
  // the first 3616 are dropped.
  if (bytes.size() >= kCapacity) {
    bytes = bytes.substr(bytes.size() - kCapacity);
  }
  std::lock_guard lock(mutex_);
  for (char c : bytes) {
    // While the ring fills, this is the first free slot. Once it is full, start_ + size_ wraps to
    // start_, so the oldest byte is overwritten and start_ moves on to the next oldest.
    ring_[(start_ + size_) % kCapacity] = c;
    if (size_ < kCapacity) {
      ++size_;
    } else {
      start_ = (start_ + 1) % kCapacity;
    }
  }
}

std::string LogTail::bytes() const {
  std::lock_guard lock(mutex_);
  std::string out;
  out.reserve(size_);
  for (std::size_t i = 0; i < size_; ++i) {
    out.push_back(ring_[(start_ + i) % kCapacity]);
  }
  return out;
}

CoreProcess::CoreProcess(std::unique_ptr<platform::ChildProcess> child,
                         std::unique_ptr<platform::ProcessContainer> process_group,
                         std::filesystem::path config_path, std::shared_ptr<LogTail> log_tail,
                         std::thread log_reader)
    : child_(std::move(child)),
      process_group_(std::move(process_group)),
      config_path_(std::move(config_path)),
      log_tail_(std::move(log_tail)) {
  if (log_reader.joinable()) {
    log_reader_.emplace(std::move(log_reader));
  }
}

// A moved-from optional would still hold an empty thread, so the exchange clears it. The null
// child_ keeps the other's destructor from ending the core.
CoreProcess::CoreProcess(CoreProcess&& other) noexcept
    : child_(std::move(other.child_)),
      process_group_(std::move(other.process_group_)),
      config_path_(std::move(other.config_path_)),
      log_tail_(std::move(other.log_tail_)),
      log_reader_(std::exchange(other.log_reader_, std::nullopt)) {}

CoreProcess& CoreProcess::operator=(CoreProcess&& other) noexcept {
  if (this != &other) {
    // Must come before the members are replaced: assigning over a joinable thread terminates the
    // program.
    end();
    child_ = std::move(other.child_);
    process_group_ = std::move(other.process_group_);
    config_path_ = std::move(other.config_path_);
    log_tail_ = std::move(other.log_tail_);
    log_reader_ = std::exchange(other.log_reader_, std::nullopt);
  }
  return *this;
}

CoreProcess::~CoreProcess() {
  end();
}

void CoreProcess::end() {
  if (!ended()) {
    // Ending a core waits for it; under the state lock every other taker
    // would wait too.
    if (lock_debug::this_thread_holds(LockRank::state))
      lock_debug::die("a core ended under the state lock", LockRank::state);
    drop_core_process(*this);
  }
}

Result<std::optional<std::uint32_t>> CoreProcess::exit_code_if_exited() {
  if (ended()) {
    return fail("VPN Core released");
  }
  return child_->exit_code_if_exited();
}

int CoreProcess::pid() const {
  return child_ ? child_->pid() : -1;
}

// Drops complete sequences, so ESC [31mERR ESC [0m gives ERR. In a malformed one, the first byte
// that does not fit stays as text.
std::string strip_terminal_escapes(std::string_view text) {
  constexpr char kEsc = '\x1b';
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  auto in = [&](unsigned char lo, unsigned char hi) {
    return i < text.size() && static_cast<unsigned char>(text[i]) >= lo &&
           static_cast<unsigned char>(text[i]) <= hi;
  };
  while (i < text.size()) {
    if (text[i] != kEsc) {
      out.push_back(text[i++]);
      continue;
    }
    ++i;
    if (i < text.size() && text[i] == '[') {
      // CSI: parameters, intermediates, one final byte.
      ++i;
      while (in(0x30, 0x3f))
        ++i;
      while (in(0x20, 0x2f))
        ++i;
      if (in(0x40, 0x7e))
        ++i;
    } else if (i < text.size() && text[i] == ']') {
      // OSC: up to BEL or ESC backslash.
      ++i;
      while (i < text.size() && text[i] != '\a' && text[i] != kEsc)
        ++i;
      // An OSC cut short by another escape leaves that ESC to the outer loop, which reads it as a
      // new sequence.
      if (i < text.size() && text[i] == '\a') {
        ++i;
      } else if (i + 1 < text.size() && text[i + 1] == '\\') {
        i += 2;
      }
    } else {
      while (in(0x20, 0x2f))
        ++i;
      if (in(0x30, 0x7e))
        ++i;
    }
  }
  return out;
}

void read_core_output(std::unique_ptr<platform::PipeReader> pipe,
                      std::shared_ptr<LogTail> log_tail) {
  char buffer[1024];
  for (;;) {
    auto n = pipe->read(buffer);
    if (!n || *n == 0)
      break;
    log_tail->append(std::string_view(buffer, *n));
  }
}

std::string collect_core_log(CoreProcess& core) {
  if (core.log_reader_) {
    // The reader ends once the core has ended (with all it started) and its
    // output is read, or a moment later: so the core is ended first.
    if (core.process_group_)
      (void)core.process_group_->terminate_all();
    if (core.log_reader_->joinable())
      core.log_reader_->join();
    core.log_reader_.reset();
  }
  if (!core.log_tail_)
    return {};
  // The ring may begin in the middle of a UTF-8 character, hence the lossy decoding.
  return strip_terminal_escapes(utf8::decode_lossy(core.log_tail_->bytes()));
}

void drop_core_process(CoreProcess& core) {
  // Termination comes before the wait, which would otherwise last until the core ended by itself.
  if (core.process_group_) {
    (void)core.process_group_->terminate_all();
    (void)core.process_group_->close();
  }
  if (core.child_)
    (void)core.child_->wait();
  (void)collect_core_log(core);
  // The file goes only after the wait, so a running core does not lose it.
  std::error_code ignored;
  if (!core.config_path_.empty())
    std::filesystem::remove(core.config_path_, ignored);
  // The group goes before the child, since a container may keep a plain pointer to it.
  core.process_group_.reset();
  core.child_.reset();
  core.log_tail_.reset();
}

}  // namespace kiv
