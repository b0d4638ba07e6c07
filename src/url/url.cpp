// The URL parser's state machine and the Url accessors and setters.
//
// The parser writes the serialisation straight into the href while it runs: every component
// comes out in href order (scheme, credentials, host, port, path, query, fragment), and the only
// edits that are not appends touch the tail (dropping a path segment, replacing a query).

#include <cstring>
#include <limits>

#include "url/url.hpp"
#include "url/url_internal.hpp"

namespace vorla_presenter::url {

using namespace detail;

namespace {

// Value of the bounds-checked reader `at` outside the input. The state machine sees it at the end
// once, or again after a state steps back.
constexpr int kEof = -1;

// Only these six schemes are special; everything else is kOther.
enum class SchemeKind : std::uint8_t { kOther, kHttp, kHttps, kWs, kWss, kFtp, kFile };

// Switching on length first means each scheme is compared with at most two literals. Matching is
// exact, so callers pass the scheme already lower-cased.
SchemeKind scheme_kind(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return SchemeKind::kWs;
      break;
    case 3:
      if (scheme == "wss") return SchemeKind::kWss;
      if (scheme == "ftp") return SchemeKind::kFtp;
      break;
    case 4:
      if (scheme == "http") return SchemeKind::kHttp;
      if (scheme == "file") return SchemeKind::kFile;
      break;
    case 5:
      if (scheme == "https") return SchemeKind::kHttps;
      break;
    default:
      break;
  }
  return SchemeKind::kOther;
}

// Only special schemes other than file have a default port. A port equal to it is dropped while
// parsing, and effective_port restores it when origins are compared.
std::optional<std::uint16_t> default_port(SchemeKind kind) {
  switch (kind) {
    case SchemeKind::kHttp:
    case SchemeKind::kWs:
      return 80;
    case SchemeKind::kHttps:
    case SchemeKind::kWss:
      return 443;
    case SchemeKind::kFtp:
      return 21;
    default:
      return std::nullopt;
  }
}

// Eight bytes at a time: string_view::find_first_of calls memchr once per character, and a plain
// byte loop did not vectorise; this scan ran on every parse and dominated it.
bool has_tab_or_newline(std::string_view s) {
  // XOR with one byte repeated eight times turns each matching byte into zero, so one zero-byte
  // test per character checks eight bytes at once. memcpy makes the unaligned load well defined.
  // The tail of fewer than eight bytes is scanned one byte at a time.
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHighs = 0x8080808080808080u;
  // Non-zero exactly when some byte of `v` is zero.
  const auto has_zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + i, 8);
    if ((has_zero_byte(w ^ (kOnes * '\t')) | has_zero_byte(w ^ (kOnes * '\n')) | has_zero_byte(w ^ (kOnes * '\r'))) !=
        0) {
      return true;
    }
  }
  bool found = false;
  for (; i < s.size(); ++i) found |= (s[i] == '\t') | (s[i] == '\n') | (s[i] == '\r');
  return found;
}

// Accepts one ASCII letter followed by ':' or '|', so both "c:" and "C|" count.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}

// The drive letter must be followed by the end or by a '/', '\\', '?' or '#'. "c:/x" and "c:"
// qualify; "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Matches "%2e" and "%2E"; the '2' must be literal.
bool is_dot_2e(std::string_view s) { return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e'; }

bool is_single_dot_segment(std::string_view s) { return s == "." || is_dot_2e(s); }

// Recognises "..", ".%2e", "%2e." and "%2e%2e", with e in either case, choosing the test by
// length.
bool is_double_dot_segment(std::string_view s) {
  switch (s.size()) {
    case 2:
      return s == "..";
    case 4:
      return (s[0] == '.' && is_dot_2e(s.substr(1))) || (is_dot_2e(s.substr(0, 3)) && s[3] == '.');
    case 6:
      return is_dot_2e(s.substr(0, 3)) && is_dot_2e(s.substr(3));
    default:
      return false;
  }
}

constexpr const char* kRelativeWithoutBase = "relative URL without a base";
constexpr const char* kRelativeWithOpaqueBase = "relative URL with an opaque-path base";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kTooLong = "URL too long";

}  // namespace

// Writes the serialised URL into out_ in one forward pass while recording component offsets, which
// become the Url's fields at the end of run(). The parse state lives in the members and run()
// relies on their initial values, so Url::parse builds a fresh instance for each call.
class UrlBuilder {
 public:
  UrlBuilder(std::string_view input, const Url* base) : input_(input), base_(base) {}

  std::expected<Url, std::string> run();

  // The setters' query and fragment states.
  static void set_query(Url& url, std::optional<std::string_view> value);
  static void set_fragment(Url& url, std::optional<std::string_view> value);

 private:
  enum class State : std::uint8_t {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  // Includes file, which is special although it has no default port.
  bool special() const { return kind_ != SchemeKind::kOther; }
  bool base_is_file() const { return base_ != nullptr && base_->scheme() == "file"; }

  // Fixes the path start the first time anything path-like is written, and later calls change
  // nothing. A query right after the host therefore gives an empty path that starts at the '?'.
  void ensure_path_start() {
    if (!path_start_) path_start_ = out_.size();
  }
  void start_query() {
    ensure_path_start();
    query_start_ = out_.size();
    out_.push_back('?');
  }
  void start_fragment() {
    ensure_path_start();
    fragment_start_ = out_.size();
    out_.push_back('#');
  }
  // Used for file URLs, which are serialised with "//" even without a host. The username end, host
  // start and host end collapse to one offset, so the credential and host accessors return empty
  // views.
  void set_empty_host() {
    out_.append("//");
    username_end_ = host_start_ = host_end_ = out_.size();
    has_host_ = true;
  }
  // buffer_start marks where the raw authority text begins in the view that run() parses.
  // Credentials are encoded right after the "//".
  void enter_authority(std::ptrdiff_t buffer_start) {
    out_.append("//");
    credentials_start_ = out_.size();
    buffer_ = buffer_start;
  }

  // The base's path runs up to its query, else up to its fragment, else to the end.
  std::size_t base_path_end() const {
    if (base_->query_start_) return *base_->query_start_;
    if (base_->fragment_start_) return *base_->fragment_start_;
    return base_->href_.size();
  }
  // Host, credentials and port of the base (the scheme written so far is the base's).
  void copy_base_authority() {
    // Copies everything between the base's "scheme:" and its path: "//", credentials, host and
    // port. The offsets are rebased by the difference in start positions, which is zero when out_
    // holds exactly the base's "scheme:". A base without a host copies nothing, and has_host_
    // stays false.
    if (!base_->has_host_) return;
    const std::size_t from = base_->scheme_end_ + 1u;
    const std::size_t shift = out_.size() - from;
    out_.append(base_->href_, from, base_->path_start_ - from);
    username_end_ = base_->username_end_ + shift;
    host_start_ = base_->host_start_ + shift;
    host_end_ = base_->host_end_ + shift;
    port_ = base_->port_;
    has_host_ = true;
  }
  void copy_base_path() {
    path_start_ = out_.size();
    out_.append(base_->href_, base_->path_start_, base_path_end() - base_->path_start_);
  }
  void copy_base_query() {
    // Keeps the base query with its '?', but never its fragment. Nothing happens when the base has
    // no query.
    if (!base_->query_start_) return;
    const std::size_t end = base_->fragment_start_ ? *base_->fragment_start_ : base_->href_.size();
    query_start_ = out_.size();
    out_.append(base_->href_, *base_->query_start_, end - *base_->query_start_);
  }
  // Drops the last path segment, except a lone Windows drive letter of a file URL.
  void shorten_path() {
    // The kept case is a file path of exactly "/c:", so a ".." after a drive letter leaves the
    // drive in place. Otherwise everything from the last '/' goes: "/a/b" becomes "/a", and "/a"
    // becomes empty.
    const std::size_t start = *path_start_;
    const std::string_view path(out_.data() + start, out_.size() - start);
    if (kind_ == SchemeKind::kFile && path.size() == 3 && path[0] == '/' &&
        is_ascii_alpha(static_cast<unsigned char>(path[1])) && path[2] == ':') {
      return;
    }
    if (path.empty()) return;
    out_.resize(start + path.rfind('/'));
  }

  std::unexpected<std::string> fail(const char* message) const { return std::unexpected<std::string>(message); }

  // input_ is the caller's text and must outlive run(). base_ may be null.
  std::string_view input_;
  const Url* base_;
  std::string out_;
  SchemeKind kind_ = SchemeKind::kOther;

  // Offsets into out_. scheme_end_ is the ':' after the scheme. username_end_ ends the username,
  // and a password, if any, starts there with ':'. host_start_ and host_end_ bound the host. The
  // optional offsets stay empty until their component is started.
  std::size_t scheme_end_ = 0;
  std::size_t credentials_start_ = 0;
  std::size_t username_end_ = 0;
  std::size_t host_start_ = 0;
  std::size_t host_end_ = 0;
  std::optional<std::uint16_t> port_;
  std::optional<std::size_t> path_start_;
  std::optional<std::size_t> query_start_;
  std::optional<std::size_t> fragment_start_;
  bool has_host_ = false;
  bool opaque_path_ = false;

  // Positions refer to the view that run() parses, after trimming and tab removal.
  std::ptrdiff_t buffer_ = 0;  // start of the raw buffer (scheme, authority, host, port) in the input
};

// Each round handles the character at p. A state that writes --p makes the next state see the same
// character, and p = -1 restarts from the beginning. After the loop, a guard handles paths that
// start with an empty segment, and the offsets are copied into a Url.
std::expected<Url, std::string> UrlBuilder::run() {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  std::size_t begin = 0;
  std::size_t end = input_.size();
  while (begin < end && static_cast<unsigned char>(input_[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input_[end - 1]) <= 0x20) --end;
  std::string_view s = input_.substr(begin, end - begin);
  std::string cleaned;
  if (has_tab_or_newline(s)) {
    cleaned.reserve(s.size());
    for (char c : s) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    s = cleaned;
  }
  out_.reserve(s.size() + (base_ != nullptr ? base_->href_.size() : 0) + 8);

  const auto n = static_cast<std::ptrdiff_t>(s.size());
  // Negative positions also read as kEof, which the p = -1 restart and a --p at position 0 rely
  // on.
  const auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < n ? static_cast<unsigned char>(s[i]) : kEof; };
  const auto view = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
    return s.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  };

  State state = State::kSchemeStart;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  std::size_t password_start = 0;
  // Offset in out_ of the '/' of a drive-letter segment already written by kFileHost. kPath then
  // continues that segment instead of writing a new '/'.
  std::size_t carried_segment = std::string::npos;  // the Windows drive letter quirk of file hosts
  std::ptrdiff_t p = 0;

  // Characters that only extend a raw buffer are skipped in runs.
  const auto skip_while = [&](auto&& keep) {
    while (p < n && keep(static_cast<unsigned char>(s[static_cast<std::size_t>(p)]))) ++p;
    return at(p);
  };

  // Once the round at p == n has run, the loop ends. The end (c == kEof) is therefore handled in
  // one round, or again after a --p.
  for (;;) {
    int c = at(p);
    switch (state) {
      case State::kSchemeStart:
        // A non-letter first character means there is no scheme; --p lets kNoScheme read it.
        if (is_ascii_alpha(c)) {
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        c = skip_while([](unsigned char ch) {
          return is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.';
        });
        if (c != kEof && (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.')) break;
        if (c == ':') {
          const std::size_t scheme_start = out_.size();
          out_.append(view(0, p));
          for (std::size_t k = scheme_start; k < out_.size(); ++k) out_[k] = ascii_lower(out_[k]);
          scheme_end_ = out_.size();
          out_.push_back(':');
          kind_ = scheme_kind(std::string_view(out_).substr(0, scheme_end_));
          if (kind_ == SchemeKind::kFile) {
            state = State::kFile;
          } else if (special() && base_ != nullptr && base_->scheme() == std::string_view(out_).substr(0, scheme_end_)) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            opaque_path_ = true;
            ensure_path_start();
            state = State::kOpaquePath;
          }
        } else {
          // Anything else, such as "a b" or "ab" ending without ':', is not a scheme. p = -1
          // rereads the whole input as relative.
          state = State::kNoScheme;
          p = -1;
        }
        break;

      case State::kNoScheme:
        // Relative input against an opaque-path base works only as a fragment: base "mailto:a?b#c"
        // with input "#d" gives "mailto:a?b#d".
        if (base_ == nullptr) return fail(kRelativeWithoutBase);
        if (base_->opaque_path_) {
          if (c != '#') return fail(kRelativeWithOpaqueBase);
          const std::size_t keep = base_->fragment_start_ ? *base_->fragment_start_ : base_->href_.size();
          out_.assign(base_->href_, 0, keep);
          scheme_end_ = base_->scheme_end_;
          kind_ = scheme_kind(base_->scheme());
          opaque_path_ = true;
          path_start_ = base_->path_start_;
          if (base_->query_start_) query_start_ = *base_->query_start_;
          start_fragment();
          state = State::kFragment;
          break;
        }
        // Otherwise the base's scheme is written, and the same character is reread in kRelative or
        // kFile.
        out_.append(base_->scheme());
        scheme_end_ = out_.size();
        out_.push_back(':');
        kind_ = scheme_kind(base_->scheme());
        state = kind_ == SchemeKind::kFile ? State::kFile : State::kRelative;
        --p;
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        // Reached only after "scheme:/". A second '/' makes the rest an authority; otherwise the
        // path starts at the first '/'.
        if (c == '/') {
          state = State::kAuthority;
          enter_authority(p + 1);
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        if (c == '/' || (special() && c == '\\')) {
          state = State::kRelativeSlash;
          break;
        }
        copy_base_authority();
        copy_base_path();
        if (c == '?') {
          start_query();
          state = State::kQuery;
        } else if (c == '#') {
          copy_base_query();
          start_fragment();
          state = State::kFragment;
        } else if (c != kEof) {
          shorten_path();
          state = State::kPath;
          --p;
        } else {
          copy_base_query();
        }
        break;

      case State::kRelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
          enter_authority(p + 1);
        } else {
          copy_base_authority();
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        // A missing "//" is tolerated: with no http base, "http:h" reprocesses 'h' straight into
        // the authority.
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        // Any run of '/' and '\\' is skipped. The authority starts at the first other character,
        // which kAuthority rereads.
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          enter_authority(p);
          --p;
        }
        break;

      case State::kAuthority:
        c = skip_while([this](unsigned char ch) {
          return ch != '@' && ch != '/' && ch != '?' && ch != '#' && (ch != '\\' || !special());
        });
        if (c == '@') {
          if (at_sign_seen) out_.append("%40");
          at_sign_seen = true;
          const std::string_view buffer = view(buffer_, p);
          const std::size_t colon = password_token_seen ? std::string_view::npos : buffer.find(':');
          if (colon == std::string_view::npos) {
            percent_encode(out_, buffer, kUserinfo);
          } else {
            percent_encode(out_, buffer.substr(0, colon), kUserinfo);
            password_token_seen = true;
            password_start = out_.size();
            out_.push_back(':');
            percent_encode(out_, buffer.substr(colon + 1), kUserinfo);
          }
          buffer_ = p + 1;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && p == buffer_) return fail(kEmptyHost);
          if (password_token_seen) {
            if (out_.size() == password_start + 1) out_.pop_back();  // empty password: no ":"
            username_end_ = password_start;
          } else {
            username_end_ = out_.size();
          }
          if (out_.size() > credentials_start_) out_.push_back('@');
          host_start_ = out_.size();
          // The host is rescanned from buffer_, which is after the last '@' or at the authority
          // start. The loop's ++p lands on buffer_.
          p = buffer_ - 1;
          state = State::kHost;
        }
        break;

      case State::kHost:
        c = skip_while([this](unsigned char ch) {
          return ch != ':' && ch != '/' && ch != '?' && ch != '#' && ch != '[' && ch != ']' &&
                 (ch != '\\' || !special());
        });
        // Brackets are tracked so the colons inside "[::1]" are not read as the port separator.
        // The bracket characters stop skip_while and are then stepped over.
        if (c == ':' && !inside_brackets) {
          if (p == buffer_) return fail(kEmptyHost);
          if (const char* error = parse_host(out_, view(buffer_, p), !special())) return fail(error);
          host_end_ = out_.size();
          has_host_ = true;
          buffer_ = p + 1;
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (special() && p == buffer_) return fail(kEmptyHost);
          if (const char* error = parse_host(out_, view(buffer_, p), !special())) return fail(error);
          host_end_ = out_.size();
          has_host_ = true;
          state = State::kPathStart;
          --p;
        } else if (c == '[') {
          inside_brackets = true;
        } else if (c == ']') {
          inside_brackets = false;
        }
        break;

      case State::kPort:
        c = skip_while([](unsigned char ch) { return is_ascii_digit(ch); });
        if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (p > buffer_) {
            unsigned value = 0;
            // Checking after each digit stops value before it can overflow, so "99999999999" fails
            // at the sixth digit.
            for (char d : view(buffer_, p)) {
              value = value * 10 + static_cast<unsigned>(d - '0');
              if (value > 65535) return fail(kInvalidPort);
            }
            // For a scheme without a default, default_port gives nullopt, which never equals a
            // value, so every port is kept.
            if (value != default_port(kind_)) {
              port_ = static_cast<std::uint16_t>(value);
              out_.push_back(':');
              append_decimal(out_, value);
            }
          }
          state = State::kPathStart;
          --p;
        } else {
          return fail(kInvalidPort);
        }
        break;

      case State::kFile:
        // Without a slash but with a file base, the input resolves against the base path. A
        // leading drive letter replaces the whole base path instead of only its last segment.
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base_is_file()) {
          copy_base_authority();
          copy_base_path();
          if (c == '?') {
            start_query();
            state = State::kQuery;
          } else if (c == '#') {
            copy_base_query();
            start_fragment();
            state = State::kFragment;
          } else if (c != kEof) {
            if (!starts_with_windows_drive_letter(view(p, n))) {
              shorten_path();
            } else {
              out_.resize(*path_start_);
            }
            state = State::kPath;
            --p;
          } else {
            copy_base_query();
          }
        } else {
          set_empty_host();
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
          out_.append("//");
          username_end_ = host_start_ = out_.size();
          has_host_ = true;
          buffer_ = p + 1;
          break;
        }
        if (base_is_file()) {
          copy_base_authority();
          ensure_path_start();
          const std::string_view base_path =
              std::string_view(base_->href_).substr(base_->path_start_, base_path_end() - base_->path_start_);
          if (!starts_with_windows_drive_letter(view(p, n)) && base_path.size() >= 3 &&
              is_ascii_alpha(static_cast<unsigned char>(base_path[1])) && base_path[2] == ':' &&
              (base_path.size() == 3 || base_path[3] == '/')) {
            out_.append(base_path.substr(0, 3));
          }
        } else {
          set_empty_host();
        }
        state = State::kPath;
        --p;
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view buffer = view(buffer_, p);
          --p;
          if (is_windows_drive_letter(buffer)) {
            // Not a host after all: the letter starts the path.
            host_end_ = out_.size();
            // path_start_ then equals host_end_, right after the "//".
            ensure_path_start();
            carried_segment = out_.size();
            out_.push_back('/');
            out_.append(buffer);
            state = State::kPath;
          } else {
            if (!buffer.empty()) {
              if (const char* error = parse_host(out_, buffer, false)) return fail(error);
              if (std::string_view(out_).substr(host_start_) == "localhost") out_.resize(host_start_);
            }
            host_end_ = out_.size();
            state = State::kPathStart;
          }
        }
        break;

      case State::kPathStart:
        if (special()) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          start_query();
          state = State::kQuery;
        } else if (c == '#') {
          start_fragment();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath: {
        // One round per segment: write '/', encode up to the next delimiter, then examine the
        // encoded segment, so "%2e" counts like ".". The loop's ++p then steps over the delimiter.
        ensure_path_start();
        std::size_t segment_start = 0;
        if (carried_segment != std::string::npos) {
          segment_start = carried_segment;
          carried_segment = std::string::npos;
        } else {
          segment_start = out_.size();
          out_.push_back('/');
        }
        std::ptrdiff_t q = p;
        while (q < n) {
          const char ch = s[static_cast<std::size_t>(q)];
          if (ch == '/' || ch == '?' || ch == '#' || (ch == '\\' && special())) break;
          ++q;
        }
        percent_encode(out_, view(p, q), kPath);
        p = q;
        const int d = at(p);
        const bool slash = d == '/' || (d == '\\' && special());
        const std::string_view segment(out_.data() + segment_start + 1, out_.size() - segment_start - 1);
        // ".." removes itself and the previous segment. At the end of the path a '/' is kept:
        // "/a/b/.." gives "/a/", and "/a/../c" gives "/c".
        if (is_double_dot_segment(segment)) {
          out_.resize(segment_start);
          shorten_path();
          if (!slash) out_.push_back('/');
        } else if (is_single_dot_segment(segment)) {
          out_.resize(segment_start);
          if (!slash) out_.push_back('/');
        } else if (kind_ == SchemeKind::kFile && segment_start == *path_start_ && is_windows_drive_letter(segment)) {
          out_[segment_start + 2] = ':';
        }
        if (d == '?') {
          start_query();
          state = State::kQuery;
        } else if (d == '#') {
          start_fragment();
          state = State::kFragment;
        }
        break;
      }

      case State::kOpaquePath: {
        std::ptrdiff_t q = p;
        while (q < n && s[static_cast<std::size_t>(q)] != '?' && s[static_cast<std::size_t>(q)] != '#') ++q;
        percent_encode(out_, view(p, q), kC0Control);
        p = q;
        if (at(p) == '?') {
          start_query();
          state = State::kQuery;
        } else if (at(p) == '#') {
          start_fragment();
          state = State::kFragment;
        }
        break;
      }

      case State::kQuery: {
        // The query runs to the first '#' or to the end. The encode set depends on whether the
        // scheme is special.
        const std::size_t hash = s.find('#', static_cast<std::size_t>(p));
        const std::ptrdiff_t q = hash == std::string_view::npos ? n : static_cast<std::ptrdiff_t>(hash);
        percent_encode(out_, view(p, q), special() ? kSpecialQuery : kQuery);
        p = q;
        if (at(p) == '#') {
          start_fragment();
          state = State::kFragment;
        }
        break;
      }

      case State::kFragment:
        // The fragment takes the rest of the input, including any further '#'.
        percent_encode(out_, view(p, n), kFragment);
        p = n;
        break;
    }
    if (p >= n) break;
    ++p;
  }

  // A URL that never wrote a path still needs path_start_, because the Url fields and accessors
  // read it.
  ensure_path_start();
  const std::size_t path_end = query_start_ ? *query_start_ : fragment_start_ ? *fragment_start_ : out_.size();
  // A path that starts with an empty segment must not be read back as a host.
  if (!has_host_ && !opaque_path_ && path_end - *path_start_ >= 2 && out_[*path_start_] == '/' &&
      out_[*path_start_ + 1] == '/') {
    out_.insert(*path_start_, "/.");
    *path_start_ += 2;
    if (query_start_) *query_start_ += 2;
    if (fragment_start_) *fragment_start_ += 2;
  }
  // Url stores 32-bit offsets, so longer results are refused.
  if (out_.size() > std::numeric_limits<std::uint32_t>::max()) return fail(kTooLong);

  Url url;
  const auto u32 = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
  url.scheme_end_ = u32(scheme_end_);
  url.has_host_ = has_host_;
  if (has_host_) {
    url.username_end_ = u32(username_end_);
    url.host_start_ = u32(host_start_);
    url.host_end_ = u32(host_end_);
  } else {
    // Without a host, every credential and host offset is the path start, so those ranges are
    // empty.
    url.username_end_ = url.host_start_ = url.host_end_ = u32(*path_start_);
  }
  url.port_ = port_;
  url.path_start_ = u32(*path_start_);
  if (query_start_) url.query_start_ = u32(*query_start_);
  if (fragment_start_) url.fragment_start_ = u32(*fragment_start_);
  url.opaque_path_ = opaque_path_;
  url.special_ = special();
  url.href_ = std::move(out_);
  return url;
}

namespace {

// Each tab, CR and LF is dropped by encoding only the pieces between them. i == value.size()
// flushes the last piece.
void append_without_tabs_and_newlines(std::string& out, std::string_view value, EncodeSet set) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i == value.size() || value[i] == '\t' || value[i] == '\n' || value[i] == '\r') {
      percent_encode(out, value.substr(start, i - start), set);
      start = i + 1;
    }
  }
}

}  // namespace

void UrlBuilder::set_query(Url& url, std::optional<std::string_view> value) {
  const std::size_t end = url.fragment_start_ ? *url.fragment_start_ : url.href_.size();
  const std::size_t begin = url.query_start_ ? *url.query_start_ : end;
  // The new query is written in place; only a fragment, which follows it, is set aside.
  std::string fragment;
  if (url.fragment_start_) fragment.assign(url.href_, end);
  url.href_.resize(begin);
  url.query_start_.reset();
  if (value) {
    url.href_.reserve(begin + 1 + value->size() + fragment.size());
    url.query_start_ = static_cast<std::uint32_t>(begin);
    url.href_.push_back('?');
    append_without_tabs_and_newlines(url.href_, *value, url.special_ ? kSpecialQuery : kQuery);
  }
  if (url.fragment_start_) {
    url.fragment_start_ = static_cast<std::uint32_t>(url.href_.size());
    url.href_.append(fragment);
  }
  // An opaque path that now ends the URL loses its trailing spaces.
  if (!value && url.opaque_path_ && !url.fragment_start_) {
    while (url.href_.size() > url.path_start_ && url.href_.back() == ' ') url.href_.pop_back();
  }
}

void UrlBuilder::set_fragment(Url& url, std::optional<std::string_view> value) {
  // Passing nullopt on an opaque-path URL with no query also drops trailing spaces from the path,
  // as set_query does.
  if (url.fragment_start_) url.href_.resize(*url.fragment_start_);
  url.fragment_start_.reset();
  if (value) {
    url.fragment_start_ = static_cast<std::uint32_t>(url.href_.size());
    url.href_.push_back('#');
    append_without_tabs_and_newlines(url.href_, *value, kFragment);
  } else if (url.opaque_path_ && !url.query_start_) {
    while (url.href_.size() > url.path_start_ && url.href_.back() == ' ') url.href_.pop_back();
  }
}

// ---- Url ----

std::expected<Url, std::string> Url::parse(std::string_view input, const Url* base) {
  return UrlBuilder(input, base).run();
}

std::expected<Url, std::string> Url::parse(std::string_view input, std::string_view base) {
  // A base that fails to parse returns its own error, not one for the input.
  auto parsed_base = parse(base);
  if (!parsed_base) return std::unexpected(std::move(parsed_base.error()));
  return parse(input, &*parsed_base);
}

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::string_view Url::username() const {
  if (!has_host_) return {};
  // scheme_end_ + 3 skips "://". Without credentials, username_end_ equals this start, so the
  // result is empty.
  const std::size_t start = scheme_end_ + 3u;
  return std::string_view(href_).substr(start, username_end_ - start);
}

std::string_view Url::password() const {
  if (!has_host_ || username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  return std::string_view(href_).substr(username_end_ + 1u, host_start_ - username_end_ - 2u);
}

std::optional<std::string_view> Url::host() const {
  if (!has_host_) return std::nullopt;
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::optional<std::uint16_t> Url::port() const { return port_; }

std::string_view Url::pathname() const {
  const std::size_t end = query_start_ ? *query_start_ : fragment_start_ ? *fragment_start_ : href_.size();
  return std::string_view(href_).substr(path_start_, end - path_start_);
}

std::optional<std::string_view> Url::query() const {
  if (!query_start_) return std::nullopt;
  const std::size_t end = fragment_start_ ? *fragment_start_ : href_.size();
  // The '?' is excluded, so "?" alone gives an empty query, which differs from nullopt.
  return std::string_view(href_).substr(*query_start_ + 1u, end - *query_start_ - 1u);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_start_) return std::nullopt;
  return std::string_view(href_).substr(*fragment_start_ + 1u);
}

bool Url::is_special() const { return special_; }
bool Url::has_opaque_path() const { return opaque_path_; }

std::string_view Url::hostname() const { return host().value_or(std::string_view{}); }

std::string Url::port_text() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::search() const {
  const auto q = query();
  // An empty query and a missing one both give "", and hash() treats fragments the same way.
  if (!q || q->empty()) return {};
  // Not `"?" + std::string(...)`: g++ 12 raises a false -Wrestrict alarm on it in optimised builds.
  std::string out;
  out.reserve(q->size() + 1);
  out.push_back('?');
  out.append(*q);
  return out;
}

std::string Url::hash() const {
  const auto f = fragment();
  if (!f || f->empty()) return {};
  std::string out;
  out.reserve(f->size() + 1);
  out.push_back('#');
  out.append(*f);
  return out;
}

void Url::set_query(std::optional<std::string_view> query) { UrlBuilder::set_query(*this, query); }

void Url::set_fragment(std::optional<std::string_view> fragment) { UrlBuilder::set_fragment(*this, fragment); }

Origin Url::origin() const {
  // Only special schemes other than file, and blob URLs whose path parses as an http or https URL,
  // get a scheme/host/port origin. Everything else gets a default-constructed Origin.
  const SchemeKind kind = scheme_kind(scheme());
  if (kind == SchemeKind::kOther) {
    // A blob URL carries the origin of the http(s) URL in its path.
    if (scheme() == "blob") {
      const auto inner = parse(pathname());
      if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    }
    return Origin{};
  }
  if (kind == SchemeKind::kFile) return Origin{};
  Origin origin;
  origin.opaque = false;
  origin.scheme = std::string(scheme());
  origin.host = std::string(hostname());
  // port_ is already empty when the URL used the scheme's default port.
  origin.port = port_;
  return origin;
}

// ---- Origin ----

namespace {

// Fills in the default port, so an https origin with an explicit 443 matches one without a port.
std::optional<std::uint16_t> effective_port(const Origin& o) {
  return o.port ? o.port : default_port(scheme_kind(o.scheme));
}

}  // namespace

std::string Origin::ascii_serialization() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  // The port is omitted when it is absent or equal to the scheme's default.
  if (port && port != default_port(scheme_kind(scheme))) {
    out.push_back(':');
    append_decimal(out, *port);
  }
  return out;
}

bool operator==(const Origin& a, const Origin& b) {
  // An opaque origin equals nothing, itself included.
  if (a.opaque || b.opaque) return false;
  return a.scheme == b.scheme && a.host == b.host && effective_port(a) == effective_port(b);
}

}  // namespace vorla_presenter::url
