// cgi_answer.cpp - CGI header block parsing and the human-readable answer.
#include "cgi_answer.h"

#include <jansson.h>
#include <strings.h>

#include <cstdlib>
#include <memory>

#include "json/jansson_owner.h"

namespace varnix_run {
namespace {

// Names match without regard to case, but the colon must follow directly. For "Status: 404 Not
// Found" and the name "Status", line[6] is the colon and *value becomes "404 Not Found". On a
// mismatch *value is left alone.
bool header_is(std::string_view line, std::string_view name, std::string *value) {
  // The size test has to come first: it makes line[name.size()] a valid index and gives
  // strncasecmp enough bytes, since a string_view has no terminating null.
  if (line.size() <= name.size() || line[name.size()] != ':' ||
      ::strncasecmp(line.data(), name.data(), name.size()) != 0) {
    return false;
  }
  std::string_view rest = line.substr(name.size() + 1);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) {
    rest.remove_prefix(1);
  }
  *value = std::string(rest);
  return true;
}

struct FreeText {
  void operator()(char *text) const { std::free(text); }
};

// Length of the well-formed UTF-8 sequence of two or more bytes that
// starts the text, or 0 (ASCII, or a byte that starts no such sequence).
std::size_t utf8_sequence_length(std::string_view text) {
  // Goes through unsigned char because plain char may be signed, and bytes from 0x80 up would then
  // compare as negative.
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Reads the first byte unasked, so the text must not be empty; the loop in escape_controls
  // guarantees that.
  unsigned char lead = at(0);
  std::size_t length;
  unsigned char low = 0x80, high = 0xbf;  // bounds of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : 0x80;   // no overlong forms
    high = lead == 0xed ? 0x9f : 0xbf;  // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as none, and the size test keeps at(1) in
  // bounds.
  if (text.size() < length || at(1) < low || at(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; i++) {
    if (at(i) < 0x80 || at(i) > 0xbf) {
      return 0;
    }
  }
  return length;
}

// Compares the first 16 characters only, so "application/json; charset=utf-8" matches too.
bool looks_like_json(const CgiAnswer &answer) {
  return ::strncasecmp(answer.content_type.c_str(), "application/json", 16) == 0;
}

}  // namespace

CgiAnswer parse_cgi_answer(std::string_view output) {
  CgiAnswer answer;
  std::vector<std::string> lines;
  std::size_t position = 0;
  for (;;) {
    std::size_t end = output.find('\n', position);
    // The lines gathered so far are dropped, so headers stays empty and the same text is not shown
    // twice.
    if (end == std::string_view::npos) {
      answer.document = std::string(output);
      return answer;
    }
    std::string_view line = output.substr(position, end - position);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // Moved on before the break, so that the document starts after the empty line. In "Status: 200
    // OK\r\n\r\n{}" position goes from 0 to 16 to 18, where "{}" begins.
    position = end + 1;
    if (line.empty()) {
      break;
    }
    lines.emplace_back(line);
  }
  answer.has_header_block = true;
  answer.headers = std::move(lines);
  answer.document = std::string(output.substr(position));
  // The first header with a non-empty value wins; repeated ones still appear in headers.
  for (const std::string &line : answer.headers) {
    std::string value;
    if (answer.status.empty() && header_is(line, "Status", &value)) {
      answer.status = value;
    } else if (answer.content_type.empty() && header_is(line, "Content-Type", &value)) {
      answer.content_type = value;
    }
  }
  return answer;
}

std::string effective_status(const CgiAnswer &answer, bool output_empty) {
  // Tested before the header block, because empty output has no header block either and would get
  // the less exact text.
  if (output_empty) {
    return "none: the host wrote nothing (a web server answers 500 Internal Server Error)";
  }
  if (!answer.has_header_block) {
    return "none: no header block (a web server answers 500 Internal Server Error)";
  }
  if (answer.status.empty()) {
    return "200 OK (no Status header; a web server assumes 200)";
  }
  return escape_controls(answer.status, false);
}

std::string escape_controls(std::string_view text, bool keep_line_feeds) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string shown;
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    // Whole UTF-8 sequences are copied first, so a byte from 0x80 up that gets past this point is
    // malformed and ends up as \xNN.
    std::size_t sequence = utf8_sequence_length(text.substr(i));
    if (sequence > 1) {
      shown.append(text.substr(i, sequence));
      i += sequence;
      continue;
    }
    char c = text[i++];
    if ((c == '\n' && keep_line_feeds) || c == '\t' || (byte >= 0x20 && byte < 0x7f)) {
      shown += c;
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else {
      shown += "\\x";
      // The high half goes first: 0x1b gives hex[1] and hex[11], shown as \x1b.
      shown += hex[byte >> 4];
      shown += hex[byte & 0xf];
    }
  }
  return shown;
}

void print_document(std::FILE *to, const CgiAnswer &answer, bool pretty) {
  const std::string &document = answer.document;
  if (!pretty) {
    std::fwrite(document.data(), 1, document.size(), to);
    if (!document.empty() && document.back() != '\n') {
      std::fputc('\n', to);
    }
    return;
  }
  // A document that starts like JSON is tried even without the content type, but a parse failure
  // is mentioned only when the host declared JSON.
  if (looks_like_json(answer) || (!document.empty() && (document.front() == '{' || document.front() == '['))) {
    json_error_t error;
    varnix::JsonOwned value{json_loadb(document.data(), document.size(), 0, &error)};
    if (value) {
      std::unique_ptr<char, FreeText> text{json_dumps(value.get(), JSON_INDENT(2) | JSON_PRESERVE_ORDER)};
      // When json_dumps gives null, control falls through to the escaped text below.
      if (text) {
        std::fprintf(to, "%s\n", text.get());
        return;
      }
    } else if (looks_like_json(answer)) {
      std::fprintf(to, "(not valid JSON: %s, line %d, column %d; shown as it came)\n", error.text, error.line,
                   error.column);
    }
  }
  std::string shown = escape_controls(document, true);
  std::fwrite(shown.data(), 1, shown.size(), to);
  if (!shown.empty() && shown.back() != '\n') {
    std::fputc('\n', to);
  }
}

}  // namespace varnix_run
