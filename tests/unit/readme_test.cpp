// The guides as a test: the requests of the version table in
// docs/versions.md, each served by the table the guide gives, with the
// answer its row says; and the C++ host of README.md's walkthrough, whose
// listing must be examples/thermostat.cpp (built and tested there).
#include <gtest/gtest.h>
#include <jansson.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api_handler.h"
#include "json_utils.h"
#include "support/request_io.h"

namespace {

// Binary mode keeps the bytes as stored, so the listing test compares exact content, line endings
// included. A file that can't be opened gives an empty string, which shows up later as a missing
// marker or a failed comparison.
std::string file_text(const char *path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string &readme() {
  static const std::string text = file_text(VARNIX_README);
  return text;
}

// The text is read on first use and kept, so it is ready whenever the parameter generator asks for
// it, before the fixture has run.
const std::string &versions_guide() {
  static const std::string text = file_text(VARNIX_VERSIONS_GUIDE);
  return text;
}

// Text made only of blanks gives an empty string. Callers rely on this to tell a blank table cell
// from a filled one.
std::string trim(std::string text) {
  const char *blank = " \t";
  size_t first = text.find_first_not_of(blank);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// The rows of the Markdown table that follows marker: its cells, header and
// rule line left out.
std::vector<std::vector<std::string>> table_after(const std::string &marker) {
  std::vector<std::vector<std::string>> rows;
  size_t at = versions_guide().find(marker);
  if (at == std::string::npos) return rows;
  // The marker may be just the start of its line, as with the entries marker that ends in "API ",
  // so what remains of that line is dropped before the table is read.
  std::istringstream lines(versions_guide().substr(at + marker.size()));
  std::string line;
  std::getline(lines, line);  // the rest of the marker's line
  int row = 0;
  // The table has to start on the very next line; a blank line, or one without a leading pipe,
  // ends it.
  while (std::getline(lines, line) && !line.empty() && line[0] == '|') {
    if (row++ < 2) continue;
    std::vector<std::string> cells;
    // Dropping the leading pipe keeps an empty cell from appearing in front. For "| A | | 2 |" the
    // cells are "A", "" and "2": inner blanks are kept, so column positions hold, and the closing
    // pipe adds nothing.
    std::istringstream split(line.substr(1));
    std::string cell;
    while (std::getline(split, cell, '|')) cells.push_back(trim(cell));
    rows.push_back(cells);
  }
  return rows;
}

struct Version {
  guint32 major = 0;
  guint32 minor = 0;
};

// "1.10" gives major 1 and minor 10, since the parts are read as whole numbers and not as a
// decimal. A blank cell, or one without a point, gives 0.0.
Version version_of(const std::string &text) {
  Version v;
  size_t point = text.find('.');
  if (text.empty() || point == std::string::npos) return v;
  v.major = static_cast<guint32>(std::stoul(text.substr(0, point)));
  v.minor = static_cast<guint32>(std::stoul(text.substr(point + 1)));
  return v;
}

std::string unquoted(const std::string &cell) {
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') return cell.substr(1, cell.size() - 2);
  return cell;
}

// Each entry's callback answers with the entry's letter.
template <char Letter> gboolean answer_letter(tree_element *, GList **result, varnix_error **) {
  const char letter[] = {Letter, '\0'};
  *result = json_utils_add_element_to_json_elements_list(*result, "entry", letter, JSON_ELEMENT_STRING);
  return TRUE;
}

// The callback signature has no parameter that names the entry being served, so each letter needs
// its own function. The keys are the values allowed in the first column of the entries table.
const std::map<std::string, api_method_callback> kCallbacks = {
    {"A", answer_letter<'A'>}, {"B", answer_letter<'B'>}, {"C", answer_letter<'C'>}, {"D", answer_letter<'D'>},
    {"E", answer_letter<'E'>}, {"F", answer_letter<'F'>}, {"G", answer_letter<'G'>}, {"H", answer_letter<'H'>},
};

// The guide's descriptor, with room for its entries and the one that ends
// them.
struct ReadmeApi {
  // Nine slots hold at most eight table rows, which leaves the last one untouched as the end
  // entry.
  api_descriptor<9> descriptor{};
  std::vector<std::string> names;  // kept alive for the entries
  // Stays empty when the guide's table was read in full. The tests compare it with "" so that a
  // malformed guide fails with a reason.
  std::string problem;
};

ReadmeApi &readme_api() {
  // Built once, on first use. The entries point into the strings of names, and those pointers
  // survive the return because moving a vector hands over its buffer without relocating the
  // strings.
  static ReadmeApi built = [] {
    ReadmeApi out;
    const std::string marker = "<!-- version-table entries, API ";
    const std::string &guide = versions_guide();
    size_t at = guide.find(marker);
    if (at == std::string::npos) {
      out.problem = "docs/versions.md has no version table";
      return out;
    }
    // The API's own version is the text between the marker and the next space, so "API 2.3 -->"
    // yields 2.3.
    Version current =
        version_of(guide.substr(at + marker.size(), guide.find(' ', at + marker.size()) - (at + marker.size())));
    out.descriptor.major = current.major;
    out.descriptor.minor = current.minor;
    auto rows = table_after(marker);
    if (rows.empty() || rows.size() > 8) out.problem = "the entries table has no rows, or more than 8";
    // Needed before the loop: entry.name points at a string's characters, and a short string may
    // store them inside the object itself. If push_back had to grow the vector, the earlier
    // entries would be left with dangling names.
    out.names.reserve(rows.size());
    // The bound of 8 holds even when the table is longer and problem is already set, so the
    // descriptor is never overrun.
    for (size_t i = 0; i < rows.size() && i < 8; ++i) {
      const auto &cells = rows[i];
      if (cells.size() < 6 || kCallbacks.count(cells[0]) == 0) {
        out.problem = "an entries row that is not: letter | method | lowest | own | deprecated | removed";
        break;
      }
      out.names.push_back(unquoted(cells[1]));
      api_method &entry = out.descriptor.methods[i];
      entry.name = out.names.back().c_str();
      entry.callback = kCallbacks.at(cells[0]);
      Version lowest = version_of(cells[2]);
      Version own = version_of(cells[3]);
      Version deprecated = version_of(cells[4]);
      entry.min_major = lowest.major;
      entry.min_minor = lowest.minor;
      entry.version_major = own.major;
      entry.version_minor = own.minor;
      entry.deprecated_major = deprecated.major;
      entry.deprecated_minor = deprecated.minor;
      // Removal is given as a major number alone, without a point, so version_of can't read it. A
      // blank cell becomes 0.
      entry.removed_major = cells[5].empty() ? 0 : static_cast<guint32>(std::stoul(cells[5]));
      entry.user_level = USER_VIEWER;
      entry.raise_minor = FALSE;
    }
    return out;
  }();
  return built;
}

struct Row {
  std::string method;
  std::string version;  // empty for getSupportedVersions
  std::string answer;
};

std::vector<Row> request_rows() {
  std::vector<Row> rows;
  for (const auto &cells : table_after("<!-- version-table requests -->")) {
    if (cells.size() < 2) continue;
    std::string request = cells[0];
    // The first cell holds the method in backticks, then the version. In "`getX` 1.3" the closing
    // backtick is at 5, so the method is the 4 characters from 1, and the trimmed rest is "1.3".
    size_t end = request.find('`', 1);
    Row row;
    row.method = request.substr(1, end == std::string::npos ? 0 : end - 1);
    row.version = end == std::string::npos ? "" : trim(request.substr(end + 1));
    row.answer = cells[1];
    rows.push_back(row);
  }
  return rows;
}

// GoogleTest finds this by its name and argument type, and uses it to print the row when a test
// fails.
void PrintTo(const Row &row, std::ostream *os) { *os << row.method << " " << row.version << ": " << row.answer; }

// The document of an answer, compact, members in order.
std::string compact_document(const std::string &answer) {
  // The JSON starts after the blank line that ends the headers. When there is none, or the text
  // doesn't parse, the whole answer is returned with a prefix, so the failed comparison shows what
  // was served.
  size_t body = answer.find("\r\n\r\n");
  if (body == std::string::npos) return "(no document) " + answer;
  json_error_t error;
  json_t *value = json_loads(answer.c_str() + body + 4, 0, &error);
  if (value == nullptr) return "(not JSON) " + answer;
  // Writing the document out again removes differences in whitespace, while keeping the order
  // makes the sequence of members part of the comparison.
  char *text = json_dumps(value, JSON_COMPACT | JSON_PRESERVE_ORDER);
  std::string out = text;
  // json_dumps allocates the text and leaves it to the caller to free; the copy in out is taken
  // first.
  free(text);
  json_decref(value);
  return out;
}

std::string version_text(const ReadmeApi &api_table) {
  return std::to_string(api_table.descriptor.major) + "." + std::to_string(api_table.descriptor.minor);
}

// What the row's answer means as a document, and the warnings it logs.
struct Expected {
  std::string document;
  std::vector<std::string> warnings;
};

// Turns the wording of the answer cell into the exact document and warnings. Wording it doesn't
// recognise gives nullopt and sets problem, so a new phrase in the guide fails the test until it
// is handled here.
std::optional<Expected> expected_for(const Row &row, const ReadmeApi &table, std::string &problem) {
  const std::string envelope = "\"method\":\"" + row.method + "\"";
  const std::string current = version_text(table);
  const std::string refused = "The specified version is not supported: 'apiVersion' value (" + row.version + ")";
  // Here the answer cell is the list itself: "1.0, 1.1" becomes "1.0","1.1" in the array. The
  // request names no version, so the envelope carries the API's current one.
  if (row.method == "getSupportedVersions") {
    std::string list;
    std::istringstream versions(row.answer);
    std::string v;
    while (std::getline(versions, v, ',')) list += (list.empty() ? "\"" : ",\"") + trim(v) + "\"";
    return Expected{"{\"apiVersion\":\"" + current + "\"," + envelope + ",\"data\":{\"apiVersions\":[" + list + "]}}",
                    {}};
  }
  // A letter counts only when it stands alone or is followed by a comma, as in "B, deprecation
  // warning". Other text that happens to begin with A to H falls through to the cases below.
  if (row.answer.size() >= 1 && kCallbacks.count(row.answer.substr(0, 1)) &&
      (row.answer.size() == 1 || row.answer[1] == ',')) {
    Expected e{"{\"apiVersion\":\"" + row.version + "\"," + envelope + ",\"data\":{\"entry\":\"" +
                   row.answer.substr(0, 1) + "\"}}",
               {}};
    if (row.answer.find("deprecation") != std::string::npos) {
      e.warnings.push_back("Using a deprecated version of the method '" + row.method + "'");
    }
    return e;
  }
  auto error_document = [&](const std::string &version, int code, const std::string &message) {
    return "{\"apiVersion\":\"" + version + "\"," + envelope + ",\"error\":{\"code\":" + std::to_string(code) +
           ",\"message\":\"" + message + "\"}}";
  };
  // The three 2100 cases differ in two ways: which version the envelope carries, current or
  // requested, and whether the message ends with the method's name.
  if (row.answer == "2100, not offered") {
    return Expected{error_document(current, 2100, refused + " not supported for method '" + row.method + "'"),
                    {"The specified version is not supported"}};
  }
  if (row.answer == "2100, above the API") {
    // Answered with the requested version capped at the API's.
    return Expected{error_document(current, 2100, refused + " not supported"),
                    {"The specified version is not supported"}};
  }
  if (row.answer == "2100, not for this method") {
    return Expected{error_document(row.version, 2100, refused + " not supported for method '" + row.method + "'"),
                    {"The specified version is not supported"}};
  }
  if (row.answer == "2102, no such method") {
    return Expected{error_document(row.version, 2102, "No such method: '" + row.method + "'"), {"No such method"}};
  }
  problem = "an answer the test does not know: " + row.answer;
  return std::nullopt;
}

class VersionTableRow : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    // Saved before the assertion, because GoogleTest runs TearDown even when SetUp fails, and the
    // previous table must be put back then too.
    saved_ = api;
    ASSERT_EQ(readme_api().problem, "");
    api_handler_set_api(readme_api().descriptor.get());
  }
  void TearDown() override { api_handler_set_api(saved_); }

 private:
  API *saved_ = nullptr;
};

TEST_P(VersionTableRow, IsServedAsTheReadmeSays) {
  const Row &row = GetParam();
  std::string problem;
  std::optional<Expected> expected = expected_for(row, readme_api(), problem);
  ASSERT_TRUE(expected) << problem;
  std::string body = "{\"method\": \"" + row.method + "\"";
  // The member is left out altogether when the row has no version, rather than sent as an empty
  // string.
  if (!row.version.empty()) body += ", \"apiVersion\": \"" + row.version + "\"";
  body += "}";
  std::string length = std::to_string(body.size());
  varnix_test::Served served = varnix_test::serve_request("POST", "application/json", length.c_str(), body);
  EXPECT_EQ(compact_document(served.out), expected->document);
  EXPECT_EQ(served.warnings, expected->warnings);
  // The result goes with the kind of document: 0 for one with data, 1 for one with an error.
  EXPECT_EQ(served.result, expected->document.find("\"data\"") != std::string::npos ? 0 : 1);
}

std::vector<Row> rows_or_one_broken() {
  std::vector<Row> rows = request_rows();
  // An empty parameter list would create no tests and pass unnoticed. This row has an empty
  // answer, which expected_for doesn't know, so it is bound to fail and its method text says why.
  if (rows.empty()) rows.push_back({"(no request table in docs/versions.md)", "", ""});
  return rows;
}

// Test names may hold only letters, digits and underscores, so "getX" at "1.3" becomes getX_1_3.
// Names must also be unique, so the guide can't list the same method and version twice.
INSTANTIATE_TEST_SUITE_P(Readme, VersionTableRow, ::testing::ValuesIn(rows_or_one_broken()),
                         [](const ::testing::TestParamInfo<Row> &param) {
                           std::string name = param.param.method + "_" + param.param.version;
                           for (char &c : name) {
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(Readme, TheVersionTableHasTheRowsItExplains) {
  EXPECT_EQ(readme_api().problem, "");
  // A lower bound on the rows, so that a table cut short by a stray blank line doesn't quietly
  // drop cases.
  EXPECT_GE(request_rows().size(), 10u);
}

// The walkthrough's listing is the file that is built and tested.
TEST(Readme, TheCxxWalkthroughIsExamplesThermostat) {
  // The marker includes the opening fence, so the listing must follow its comment line directly.
  const std::string marker = "<!-- listing: examples/thermostat.cpp -->\n```cpp\n";
  size_t at = readme().find(marker);
  ASSERT_NE(at, std::string::npos) << "README.md has no thermostat listing";
  size_t start = at + marker.size();
  size_t end = readme().find("\n```\n", start);
  ASSERT_NE(end, std::string::npos);
  // The extra character keeps the newline before the closing fence, which is the one that ends the
  // source file's last line.
  EXPECT_EQ(readme().substr(start, end - start + 1), file_text(VARNIX_THERMOSTAT));
}

}  // namespace
