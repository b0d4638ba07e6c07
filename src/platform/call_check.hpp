#pragma once
// The one way a page call reaches the program, shared by both platforms: read the call's text,
// judge it by the permission sets, hand it to the invoke handler, and answer "not found" when the
// handler does not know the command. A platform only turns the page's message into a PageCall
// and carries the answer back.
//
// There is no credential to check: the GTK platform takes calls only from a script world that no
// page script can reach, and that world lives in the top frame only. What the check judges is
// where the call came from, as the platform (not the page) reports it.
//
// Safe from any thread; the handler runs on the calling thread.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/acl.hpp"
#include "platform/platform.hpp"

namespace vorla_presenter::platform {

// The largest call text read into a value. The biggest call any page makes is a relayed message
// of at most 16,384 bytes of compact JSON, which the page's own JSON writer may spell somewhat
// longer (0.000001 for 1e-06); everything above this is refused unread.
inline constexpr std::size_t kMaxCallBytes = 64 * 1024;
// The longest document address a call is taken from. The platform's script in each document (for
// GTK, invoke_world.js, which holds its own copy of both limits) refuses a call from a longer
// one, and sends a call text longer than kMaxCallBytes only as its beginning (see read_envelope):
// no page can make the program copy more than these limits allow, whatever it sends.
inline constexpr std::size_t kMaxCallAddress = 64 * 1024;
// The deepest nesting read into a value: 16,384 bytes of compact JSON nest at most 8,192 levels,
// and the call wraps them in three more. The program writes, copies and compares values by
// recursion, so nothing deeper may ever be built.
inline constexpr std::size_t kMaxCallDepth = 8192 + 8;

// Error text of a call message that is not a call at all.
inline constexpr std::string_view kInvalidInvokeMessage = "invalid invoke message";

// One call as it arrived: what the page sent and what the platform knows of its origin.
struct PageCall {
  WindowPtr window;  // the calling window
  std::string label;
  // The address of the document the window's web view shows, as the platform has seen it commit.
  std::string committed_url;
  // The address of the document that made the call, as the platform's own script in that document
  // saw it. Both addresses must pass: a call can arrive while another document takes over.
  std::string document_url;
  // {"c": command, "a": arguments} or {"c": command, "b": [bytes]}; other members are ignored.
  std::string text;
  // Set when `text` holds only the call's beginning: reads the whole text (nothing when it cannot),
  // on the checking thread, during the check. The check judges the command from the beginning
  // first, so a call refused there is never read whole.
  std::function<std::optional<std::string>()> read_whole;
  ReplyPtr reply;
};

// The command and arguments read from a call's text.
struct Envelope {
  std::string command;
  InvokeBody body;
};

// Whether a call may name this command.
using CommandJudge = std::function<bool(std::string_view command)>;

// Reads a call's text without recursion: no value deeper than kMaxCallDepth is built, and a text
// longer than kMaxCallBytes is only scanned for the command. Arguments beyond either limit read as
// OversizedArguments. Fails with kInvalidInvokeMessage when the text is no JSON object with a
// string member "c", or "b" is not an array of byte values.
// A text that starts with a NUL is only the beginning of a longer call (the rest was never sent):
// it names its command when its member "c" is complete in that beginning, and its arguments read
// as OversizedArguments.
// With `allowed`, every command the text names is judged the moment it is read (a call names its
// command first, as the invoke function writes it), and the first one refused fails the reading
// at once with its refusal text (Acl::not_allowed_text): the arguments of a refused call are
// never read, whatever they hold. The command that counts is the last one named.
Result<Envelope> read_envelope(std::string_view text, const CommandJudge& allowed = {});

class CallCheck {
 public:
  // `local_prefix` is the address prefix of the app's own pages.
  CallCheck(std::vector<Permission> permissions, std::vector<Capability> capabilities, std::string local_prefix);

  Status add(Capability capability) { return acl_.add(std::move(capability)); }
  const Acl& acl() const { return acl_; }

  // Judges and routes one call; every refusal is answered through call.reply, and so is a
  // handler that throws or declines the command.
  void pass(App& app, const InvokeHandler& handler, PageCall call) const;

 private:
  Acl acl_;
};

}  // namespace vorla_presenter::platform
