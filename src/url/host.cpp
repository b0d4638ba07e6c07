// Host parsing: domains (through UTS #46 IDNA), IPv4, IPv6 and opaque hosts.

#include <unicode/uidna.h>

#include <array>
#include <optional>
#include <utility>

#include "base/hex.hpp"
#include "url/encoding.hpp"
#include "url/url.hpp"
#include "url/url_internal.hpp"

namespace vorla_presenter::url::detail {
namespace {

// Value returned by the bounds-checked reader in parse_ipv6 once the index runs past the input, so
// lookahead needs no separate size test.
constexpr int kEof = -1;

// Bit flags stored per byte in kForbidden. A byte may carry both, and forbidden_bits ORs them over
// a whole string.
enum : std::uint8_t { kForbiddenHost = 1, kForbiddenDomain = 2 };

constexpr std::array<std::uint8_t, 256> make_forbidden_table() {
  std::array<std::uint8_t, 256> table{};
  // Each byte of this 17-byte set is forbidden in opaque hosts and in domains. The explicit length
  // keeps the leading NUL, where a string_view built from a plain char pointer would stop.
  for (unsigned char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) table[c] = kForbiddenHost | kForbiddenDomain;
  // Domains also reject every C0 control, '%' and DEL. These bytes carry only the domain bit, so
  // parse_opaque_host lets them through.
  for (std::size_t c = 0; c <= 0x1F; ++c) table[c] |= kForbiddenDomain;
  table['%'] |= kForbiddenDomain;
  table[0x7F] |= kForbiddenDomain;
  return table;
}

constexpr std::array<std::uint8_t, 256> kForbidden = make_forbidden_table();

// ORs the flags of every byte, so one pass answers both questions. An empty string gives 0.
std::uint8_t forbidden_bits(std::string_view s) {
  std::uint8_t seen = 0;
  for (char c : s) seen |= kForbidden[static_cast<unsigned char>(c)];
  return seen;
}

bool contains_forbidden(std::string_view s, std::uint8_t kind) { return (forbidden_bits(s) & kind) != 0; }

// ---- IPv4 ----

// Values above 2^32 are clamped: they only need to stay too large.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // "0x" or "0X" selects hexadecimal, and any other leading '0' followed by more characters
  // selects octal. Every remaining character must be a digit of that radix, or the result is
  // nullopt. An empty run after the prefix yields 0, so "0x" parses as 0. Examples: "0x1F" gives
  // 31, "010" gives 8, and "08" fails because 8 is not below radix 8.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (!is_ascii_hex(c)) return std::nullopt;
    const auto digit = static_cast<unsigned>(hex_value(c));
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // The clamp keeps value at most 2^40, so the next value * 16 + 15 cannot overflow 64 bits
    // however long the label is. The clamped value still stays above every limit that parse_ipv4
    // checks.
    if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
  }
  return value;
}

// Only the last label decides, after one trailing dot is dropped. "a.123." checks "123" and is
// true. "example.com" checks "com", which fails because 'c' is not a decimal digit, so the result
// is false. "a.0x" is true because "0x" parses as 0.
bool ends_in_a_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  const std::size_t dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(static_cast<unsigned char>(c));
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Splits on dots into at most four parts, and a fifth part fails. Every part must parse, so the
// empty part in "1..2" fails. Each part but the last is one byte; the last fills all remaining
// bytes and must be below 2^(8*(5-count)). Example: "1.2.3" has last part 3 < 2^16 and gives
// (1<<24)+(2<<16)+3, written back as 1.2.0.3.
std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);  // one trailing dot is allowed
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (count == parts.size()) return std::nullopt;
    parts[count++] = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::array<std::uint64_t, 4> numbers{};
  for (std::size_t i = 0; i < count; ++i) {
    const auto n = parse_ipv4_number(parts[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

void serialize_ipv4(std::string& out, std::uint32_t address) {
  for (int i = 3; i >= 0; --i) {
    append_decimal(out, (address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
}

// ---- IPv6 ----

bool parse_ipv6(std::string_view in, std::array<std::uint16_t, 8>& address) {
  // Fills 16-bit pieces in order. compress records the piece index just after a "::", and the
  // pieces written after it are moved to the end at the close. A leading ':' must be part of "::".
  // Returns false on more than eight pieces, a second "::", a group of five or more hex digits, a
  // trailing single colon, or a bad dotted tail.
  address.fill(0);
  const auto at = [&](std::size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compress) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    // Reads at most four hex digits. A fifth hex digit then falls through to the checks below and
    // fails, since it is neither ':' nor the end.
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // A dot after digits shows the group was the start of a dotted IPv4 tail. The pointer rewinds
    // to reread those digits as decimal. The tail needs two free pieces, hence piece at most 6.
    if (at(p) == '.') {
      if (length == 0) return false;
      p -= length;
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (!is_ascii_digit(at(p))) return false;
        while (is_ascii_digit(at(p))) {
          const int number = at(p) - '0';
          // A number that starts with 0 may not have more digits, so "01" is rejected, and each
          // value must stay within 0..255.
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    // A single ':' ends a group and must be followed by something. The second colon of a "::" is
    // handled by the check at the top of the next round.
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return false;
    } else if (at(p) != kEof) {
      return false;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces written after the compress point to the end, last first. Example "1::2": 1
  // goes to piece 0, the "::" sets piece and compress to 2, and 2 goes to piece 2. swaps is then
  // 1, and piece 2 is swapped with piece 7, giving 1:0:0:0:0:0:0:2. Without "::" exactly eight
  // pieces are required.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

void serialize_ipv6(std::string& out, const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best = 8;
  // Starting best_len at 1 means a lone zero piece never wins, so for [1,0,2,...] the "0" is
  // written out.
  std::size_t best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  out.push_back('[');
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best) {
      // At index 0 both colons are needed; elsewhere the previous piece already wrote one. A run
      // that reaches the last piece ends the output with "::", as in [1,0,0,0,0,0,0,0] giving
      // "[1::]".
      out.append(i == 0 ? "::" : ":");
      i += best_len - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (v >> shift) & 0xF;
      // shift == 0 forces one digit for a zero piece that is not compressed, and leading zero
      // nibbles are skipped.
      if (nibble != 0 || started || shift == 0) {
        out.push_back(base::hex_digit(nibble));
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// ---- domains ----

// One instance for the process: ICU documents it as safe to use from several threads at once.
const UIDNA* uts46() {
  // Built on the first call through a function-local static, whose initialiser C++ runs once even
  // with concurrent callers. If ICU fails to open it, nullptr is kept, and every domain that needs
  // the full mapping then fails with kInvalidIdn.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    // CheckHyphens and VerifyDnsLength are off: ICU always checks them, so their errors are
    // ignored below instead. UseSTD3ASCIIRules and Transitional_Processing stay off.
    const auto options = static_cast<std::uint32_t>(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                                    UIDNA_NONTRANSITIONAL_TO_ASCII |
                                                    UIDNA_NONTRANSITIONAL_TO_UNICODE);
    UIDNA* idna = uidna_openUTS46(options, &status);
    return U_FAILURE(status) ? nullptr : idna;
  }();
  return instance;
}

// Bits of UIDNAInfo::errors that are tolerated. Any other reported error rejects the domain.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// For ASCII input without a Punycode label, UTS #46 with these options only lower-cases. That
// case is done here in one pass that also collects the forbidden-character bits of the result.
// Returns false (and leaves `out` as it was) when the domain needs the full mapping.
bool lower_plain_domain(std::string& out, std::string_view domain, std::uint8_t& forbidden) {
  // Grows out by the input length and writes in place, one table lookup and one store per byte.
  // The "xn--" test ignores case and applies only at a label start. Example: "Example.COM" becomes
  // "example.com" with no forbidden bits. "a.xn--b", or any byte of 0x80 or above, shrinks out
  // back to start and returns false.
  const std::size_t start = out.size();
  out.resize(start + domain.size());
  char* dst = out.data() + start;
  std::uint8_t seen = 0;
  bool label_start = true;
  for (std::size_t i = 0; i < domain.size(); ++i) {
    const auto c = static_cast<unsigned char>(domain[i]);
    if (c >= 0x80 || (label_start && (c | 0x20) == 'x' && i + 4 <= domain.size() && (domain[i + 1] | 0x20) == 'n' &&
                      domain[i + 2] == '-' && domain[i + 3] == '-')) {
      out.resize(start);
      return false;
    }
    seen |= kForbidden[c];
    dst[i] = ascii_lower(static_cast<char>(c));
    // A label starts at the beginning and right after each '.'.
    label_start = c == '.';
  }
  forbidden = seen;
  return true;
}

// The full UTS #46 mapping through ICU.
const char* domain_to_ascii(std::string& out, std::string_view domain) {
  // Tries the 256-byte stack buffer first. On U_BUFFER_OVERFLOW_ERROR, ICU has reported the needed
  // length in len, so the second attempt gets a heap buffer of exactly that size. Success appends
  // the ASCII form and returns nullptr. A failure status, or an IDNA error bit outside
  // kIgnoredIdnaErrors, returns kInvalidIdn and leaves out unchanged.
  const UIDNA* idna = uts46();
  if (idna == nullptr) return kInvalidIdn;
  std::array<char, 256> stack_buffer;
  std::string heap_buffer;
  char* dest = stack_buffer.data();
  auto capacity = static_cast<std::int32_t>(stack_buffer.size());
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info{};
    info.size = static_cast<std::int16_t>(sizeof(UIDNAInfo));
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                                                    dest, capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      heap_buffer.resize(static_cast<std::size_t>(len));
      dest = heap_buffer.data();
      capacity = len;
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return kInvalidIdn;
    out.append(dest, static_cast<std::size_t>(len));
    return nullptr;
  }
  return kInvalidIdn;
}

// Non-special hosts skip IDNA and IPv4 handling. They are rejected only for host-forbidden bytes,
// so '%' passes here.
const char* parse_opaque_host(std::string& out, std::string_view input) {
  if (contains_forbidden(input, kForbiddenHost)) return kInvalidDomainCharacter;
  percent_encode(out, input, kC0Control);
  return nullptr;
}

}  // namespace

// Appends the serialised host to out and returns nullptr, or returns an error message; on every
// error path out keeps its old content. Brackets are tested before not_special, so both kinds of
// URL accept IPv6. Percent-decoding happens before IDNA, and the IPv4 test runs on the ASCII
// result of the mapping.
const char* parse_host(std::string& out, std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return kInvalidIpv6;
    std::array<std::uint16_t, 8> address{};
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return kInvalidIpv6;
    serialize_ipv6(out, address);
    return nullptr;
  }
  if (not_special) return parse_opaque_host(out, input);

  std::string decoded;
  std::string_view domain = input;
  // Decoding only when a '%' is present saves an allocation in the common case.
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  const std::size_t start = out.size();
  std::uint8_t forbidden = 0;
  if (!lower_plain_domain(out, domain, forbidden)) {
    if (const char* error = domain_to_ascii(out, domain)) return error;
    // The fast path already gathered the bits. After ICU they are recomputed over the appended
    // ASCII only.
    forbidden = forbidden_bits(std::string_view(out).substr(start));
  }
  const std::string_view ascii(out.data() + start, out.size() - start);
  if (ascii.empty()) return kEmptyHost;
  if ((forbidden & kForbiddenDomain) != 0) {
    out.resize(start);
    return kInvalidDomainCharacter;
  }
  if (ends_in_a_number(ascii)) {
    const auto address = parse_ipv4(ascii);
    out.resize(start);
    if (!address) return kInvalidIpv4;
    serialize_ipv4(out, *address);
  }
  return nullptr;
}

}  // namespace vorla_presenter::url::detail
