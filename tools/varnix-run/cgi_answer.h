// cgi_answer.h - split a CGI host's output into its header block and
// document, and show it to a person.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace varnix_run {

struct CgiAnswer {
  bool has_header_block = false;     // an empty line ended a header block
  std::vector<std::string> headers;  // header lines, line ends taken off
  std::string status;                // value of the Status header; empty if none
  std::string content_type;          // value of the Content-Type header; empty if none
  std::string document;              // everything after the header block
};

// Reads a header block the way CGI servers do: lines ended by LF or CRLF,
// up to the first empty line. Output without an empty line has no header
// block at all; it is then kept whole as the document.
CgiAnswer parse_cgi_answer(std::string_view output);

// What a web server would make the HTTP status line of, in words.
std::string effective_status(const CgiAnswer &answer, bool output_empty);

// Prints the document: JSON indented again when pretty is set and the text
// parses as JSON, other bytes as they came with control characters other
// than line feed and tab escaped. With pretty unset the bytes go out
// untouched. Ends with a line break in both cases.
void print_document(std::FILE *to, const CgiAnswer &answer, bool pretty);

// The text with control characters, DEL and bytes that are not part of
// well-formed UTF-8 shown as \r, \n (unless kept) and \xNN.
std::string escape_controls(std::string_view text, bool keep_line_feeds);

}  // namespace varnix_run
