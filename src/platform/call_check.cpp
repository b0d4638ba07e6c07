#include "platform/call_check.hpp"

#include <utility>
#include <vector>

#include "json/event_reader.hpp"
#include "platform/debug_log.hpp"

namespace vorla_presenter::platform {

namespace {

using json = nlohmann::json;

// One pass over the call's text with the event reader, which reads what nlohmann reads (and keeps
// no recursion either) but copies the plain runs of strings at once. The arguments are built value by
// value on an explicit stack while they stay within the limits; past a limit the rest of them is
// only scanned, so neither the reading nor anything done later with the value can recurse deeper
// than kMaxCallDepth.
// Every command the call names is judged as soon as it is read, and a refused one ends the reading
// there. Arguments are built only behind a command that passed: those written before any command
// are passed over, and the caller reads the text again once it knows the call may go on.
class EnvelopeReader {
 public:
  EnvelopeReader(bool build_arguments, const CommandJudge* allowed)
      : build_arguments_(build_arguments), allowed_(allowed) {}

  bool null() { return value(json(nullptr)); }
  bool boolean(bool b) { return value(json(b)); }
  bool number_integer(json::number_integer_t n) { return value(json(n)); }
  bool number_unsigned(json::number_unsigned_t n) {
    if (member_ == Member::Bytes && depth_ == 2) {
      if (n > 255) {
        bytes_invalid_ = true;
        return false;
      }
      if (build_arguments_ && !passed_over_) bytes_.push_back(static_cast<std::uint8_t>(n));
      return true;
    }
    return value(json(n));
  }
  bool number_float(json::number_float_t n, const json::string_t&) { return value(json(n)); }
  bool string(json::string_t& s) {
    if (depth_ == 1 && member_ == Member::Command) {
      command_ = std::move(s);
      has_command_ = true;
      member_ = Member::None;
      if (allowed_ && !(*allowed_)(command_)) {
        refused_ = true;
        return false;
      }
      return true;
    }
    return value(json(std::move(s)));
  }
  bool binary(json::binary_t&) { return false; }  // never in JSON text

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    if (depth_ == 1) {
      if (name == "c") {
        member_ = Member::Command;
      } else if (name == "a") {
        member_ = Member::Arguments;
        has_arguments_ = true;
        arguments_ = json();
        stack_.clear();
        arguments_oversized_ = !build_arguments_ || !judged();
      } else if (name == "b") {
        // A repeated member counts by its last value, as in any other reading of the text.
        member_ = Member::Bytes;
        has_bytes_ = false;
        bytes_.clear();
        (void)judged();
      } else {
        member_ = Member::Other;
      }
      return true;
    }
    if (building()) object_member_ = &(*stack_.back())[std::move(name)];
    return true;
  }

  // Whether what was read so far is an object whose command has been read whole.
  bool named_command() const { return is_object_ && has_command_ && !bytes_invalid_; }
  // The command that ended the reading, refused.
  const std::string* refused() const { return refused_ ? &command_ : nullptr; }
  // Whether arguments were passed over because no command had been judged before them.
  bool passed_over() const { return passed_over_; }

  Result<Envelope> finish() {
    if (!is_object_ || !has_command_ || bytes_invalid_) return std::unexpected(std::string(kInvalidInvokeMessage));
    Envelope envelope;
    envelope.command = std::move(command_);
    if (has_bytes_) {
      if (build_arguments_)
        envelope.body = std::move(bytes_);
      else
        envelope.body = OversizedArguments{};
    } else if (has_arguments_) {
      if (arguments_oversized_)
        envelope.body = OversizedArguments{};
      else
        envelope.body = std::move(arguments_);
    } else {
      envelope.body = json::object();
    }
    return envelope;
  }

 private:
  enum class Member { None, Command, Arguments, Bytes, Other };

  bool building() const { return member_ == Member::Arguments && !arguments_oversized_; }

  // Whether the arguments about to be read stand behind a judged command; when not, nothing of
  // them is built in this reading.
  bool judged() {
    if (allowed_ && !has_command_) passed_over_ = true;
    return !passed_over_;
  }

  // A scalar: the command, a byte, a piece of the arguments, or something to pass over.
  bool value(json v) {
    if (depth_ == 0) return false;  // the call must be an object
    if (depth_ == 1) {
      // A scalar member of the envelope itself: the command must be a string, and "b" an array.
      if (member_ == Member::Command) return false;
      if (member_ == Member::Arguments && building()) arguments_ = std::move(v);
      member_ = Member::None;
      return true;
    }
    if (member_ == Member::Bytes && depth_ == 2) {
      bytes_invalid_ = true;  // only byte values belong in "b"
      return false;
    }
    if (building()) place(std::move(v));
    return true;
  }

  json* place(json v) {
    if (stack_.empty()) {
      arguments_ = std::move(v);
      return &arguments_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.emplace_back(std::move(v));
      return &parent.back();
    }
    *object_member_ = std::move(v);
    return object_member_;
  }

  bool open(json::value_t type) {
    ++depth_;
    if (depth_ == 1) {
      if (type != json::value_t::object) return false;
      is_object_ = true;
      return true;
    }
    if (depth_ == 2) {
      if (member_ == Member::Command) return false;
      if (member_ == Member::Bytes) {
        if (type != json::value_t::array) {
          member_ = Member::Other;  // a "b" that is no array is not a bytes body
        } else {
          has_bytes_ = true;
          bytes_.clear();
        }
        return true;
      }
    }
    if (member_ == Member::Bytes) {
      bytes_invalid_ = true;
      return false;
    }
    if (!building()) return true;
    if (depth_ > kMaxCallDepth) {
      arguments_oversized_ = true;
      stack_.clear();
      arguments_ = json();
      return true;
    }
    stack_.push_back(place(json(type)));
    return true;
  }

  bool close() {
    if (building() && depth_ >= 2) stack_.pop_back();
    --depth_;
    if (depth_ == 1) member_ = Member::None;
    return true;
  }

  const bool build_arguments_;
  const CommandJudge* const allowed_;
  bool refused_ = false;
  bool passed_over_ = false;
  std::size_t depth_ = 0;
  Member member_ = Member::None;
  bool is_object_ = false;
  bool has_command_ = false;
  std::string command_;
  bool has_arguments_ = false;
  bool arguments_oversized_ = false;
  json arguments_;
  std::vector<json*> stack_;
  json* object_member_ = nullptr;
  bool has_bytes_ = false;
  bool bytes_invalid_ = false;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace

namespace {

// The refusal of a command that the beginning of a call names, read as far as it goes.
std::optional<std::string> refusal_in_beginning(std::string_view beginning, const CommandJudge& allowed) {
  EnvelopeReader reader(false, &allowed);
  (void)vorla_presenter::json::read_events(beginning, reader);
  if (const auto* command = reader.refused()) return Acl::not_allowed_text(*command);
  return std::nullopt;
}

}  // namespace

Result<Envelope> read_envelope(std::string_view text, const CommandJudge& allowed) {
  const CommandJudge* judge = allowed ? &allowed : nullptr;
  if (text.starts_with('\0')) {
    // Only the call's beginning: the reading ends where it does, and only the command counts.
    EnvelopeReader reader(false, judge);
    (void)vorla_presenter::json::read_events(text.substr(1), reader);
    if (const auto* command = reader.refused()) return std::unexpected(Acl::not_allowed_text(*command));
    if (!reader.named_command()) return std::unexpected(std::string(kInvalidInvokeMessage));
    auto envelope = reader.finish();
    if (envelope) envelope->body = OversizedArguments{};
    return envelope;
  }
  const bool within = text.size() <= kMaxCallBytes;
  EnvelopeReader reader(within, judge);
  const bool read = vorla_presenter::json::read_events(text, reader);
  if (const auto* command = reader.refused()) return std::unexpected(Acl::not_allowed_text(*command));
  if (!read) return std::unexpected(std::string(kInvalidInvokeMessage));
  if (reader.passed_over()) {
    // Arguments before the command: every command in the text has passed, so this reading builds
    // them without asking again.
    EnvelopeReader again(within, nullptr);
    if (!vorla_presenter::json::read_events(text, again)) return std::unexpected(std::string(kInvalidInvokeMessage));
    return again.finish();
  }
  return reader.finish();
}

CallCheck::CallCheck(std::vector<Permission> permissions, std::vector<Capability> capabilities,
                     std::string local_prefix)
    : acl_(std::move(permissions), std::move(capabilities), std::move(local_prefix)) {}

void CallCheck::pass(App& app, const InvokeHandler& handler, PageCall call) const {
  // Judged by both addresses: the document that sent the call must be the one the window shows,
  // and both must be covered. They are mostly the same text, which is judged once. The judging
  // comes before the arguments are read: a refused call costs no more than its command.
  const CommandJudge allowed = [&](std::string_view command) {
    return acl_.allows(call.label, call.committed_url, command) &&
           (call.document_url == call.committed_url || acl_.allows(call.label, call.document_url, command));
  };
  if (call.read_whole) {
    if (auto refusal = refusal_in_beginning(call.text, allowed)) {
      call.reply->reject(std::move(*refusal));
      return;
    }
    auto whole = call.read_whole();
    if (!whole) {
      call.reply->reject(std::string(kInvalidInvokeMessage));
      return;
    }
    call.text = std::move(*whole);
  }
  auto envelope = read_envelope(call.text, allowed);
  if (!envelope) {
    call.reply->reject(std::move(envelope.error()));
    return;
  }
  ReplyPtr reply = call.reply;
  const std::string command = envelope->command;
  InvokeCall invoke;
  invoke.command = std::move(envelope->command);
  invoke.body = std::move(envelope->body);
  invoke.window = std::move(call.window);
  invoke.reply = std::move(call.reply);
  invoke.document_url = std::move(call.document_url);
  bool handled = false;
  if (handler) {
    try {
      handled = handler(app, std::move(invoke));
    } catch (...) {
      debug_log_exception("page call handler");
      handled = false;
    }
  }
  // Ignored when the handler has answered already.
  if (!handled) reply->reject(Acl::not_found_text(command));
}

}  // namespace vorla_presenter::platform
