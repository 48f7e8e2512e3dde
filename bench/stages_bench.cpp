// In-process benchmarks of the request's stages: JSON text to tree, tree to
// element list, element list to text (also with names repeated throughout
// one object), the whole handler on a body held in memory, and a callback
// building a long result through the public append and through the builder. Sizes of 1,000 and 10,000 are run side by
// side and the ratio of their times is printed at the end: a stage that costs linear time shows about 10.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <varnix.h>

#include "support/method_entry.h"

namespace {

using varnix_test::method_entry;

std::string read_body(const std::string &name) {
  std::ifstream in(std::string(VARNIX_BENCH_BODY_DIR) + "/" + name + ".json", std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "missing body %s: build the target bench_bodies\n", name.c_str());
    std::exit(1);
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// An echo request whose params hold one array of n small objects.
std::string request_of(int n) {
  std::ostringstream text;
  text << R"({"apiVersion":"1.0","context":"c","method":"echo","params":{"items":[)";
  for (int i = 0; i < n; ++i) {
    if (i > 0) text << ',';
    text << R"({"id":)" << i << R"(,"name":"item-)" << i << R"(","on":true})";
  }
  text << "]}}";
  return text.str();
}

// An echo request whose params hold one array of n one-digit integers: the
// handler refuses bodies above 64 KiB, and 10,000 of these fit.
std::string integers_request_of(int n) {
  std::ostringstream text;
  text << R"({"apiVersion":"1.0","context":"c","method":"echo","params":{"values":[)";
  for (int i = 0; i < n; ++i) text << (i > 0 ? "," : "") << i % 10;
  text << "]}}";
  return text.str();
}

// An echo request whose params are one object of n members with names of
// their own, all of one length so that only their number grows; 1,000 of
// them fit the handler's 64 KiB, 10,000 do not.
std::string members_request_of(int n) {
  std::ostringstream text;
  text << R"({"apiVersion":"1.0","context":"c","method":"echo","params":{)";
  char name[16];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "m%05d", i);
    text << (i > 0 ? "," : "") << '"' << name << "\":" << i % 10;
  }
  text << "}}";
  return text.str();
}

gboolean echo(tree_element *params, GList **result, varnix_error **) {
  if (params == nullptr) return TRUE;
  if (params->type != JSON_ELEMENT_HASH) {
    *result = json_utils_tree_element_to_json_element(*result, params);
    return TRUE;
  }
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add_list(&builder, *result);
  for (auto *member = static_cast<tree_element *>(params->value); member != nullptr; member = member->next) {
    json_utils_builder_add_list(&builder, json_utils_tree_element_to_json_element(nullptr, member));
  }
  *result = json_utils_builder_finish(&builder);
  return TRUE;
}

// clang-format off
api_descriptor<2> echo_api = {.major = 1, .minor = 0, .code2msg = nullptr, .methods = {
    method_entry({.name = "echo", .callback = echo, .min_major = 1, .version_major = 1, .user_level = USER_VIEWER}),
    {},
}};
// clang-format on

tree_element *parse(const std::string &text) {
  tree_element *tree = json_utils_parse_string(text.c_str(), nullptr);
  if (tree == nullptr) {
    std::fprintf(stderr, "body does not parse\n");
    std::exit(1);
  }
  return tree;
}

// The list the handler writes: the params' members under "data".
GList *data_list_of(tree_element *tree) {
  tree_element *params = tree_element_find_element_by_name(tree, "params");
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add(&builder, "data", nullptr, JSON_ELEMENT_HASH);
  for (auto *member = static_cast<tree_element *>(params->value); member != nullptr; member = member->next) {
    json_utils_builder_add_list(&builder, json_utils_tree_element_to_json_element(nullptr, member));
  }
  json_utils_builder_add(&builder, nullptr, nullptr, JSON_ELEMENT_HASH_END);
  return json_utils_builder_finish(&builder);
}

void parse_to_tree(benchmark::State &state, const std::string &text) {
  for (auto _ : state) {
    tree_element *tree = json_utils_parse_string(text.c_str(), nullptr);
    benchmark::DoNotOptimize(tree);
    state.PauseTiming();
    tree_element_free(tree);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void tree_to_list(benchmark::State &state, const std::string &text) {
  tree_element *tree = parse(text);
  for (auto _ : state) {
    GList *list = json_utils_tree_element_to_json_element(nullptr, tree);
    benchmark::DoNotOptimize(list);
    state.PauseTiming();
    free_json_elements_list(list);
    state.ResumeTiming();
  }
  tree_element_free(tree);
}

void list_to_text(benchmark::State &state, const std::string &text) {
  tree_element *tree = parse(text);
  GList *list = data_list_of(tree);
  for (auto _ : state) {
    char *document = nullptr;
    if (!json_utils_convert(&document, 1, 0, "c", "echo", list, nullptr)) state.SkipWithError("convert failed");
    benchmark::DoNotOptimize(document);
    g_free(document);
  }
  free_json_elements_list(list);
  tree_element_free(tree);
}

// The whole handler, as varnix_run calls it, on a memfd holding the body;
// the answer goes to /dev/null.
void handler(benchmark::State &state, const std::string &text) {
  api_handler_set_api(echo_api.get());
  int body = memfd_create("body", 0);
  if (body < 0 || write(body, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    state.SkipWithError("memfd");
    return;
  }
  std::string length = std::to_string(text.size());
  std::fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  for (auto _ : state) {
    lseek(body, 0, SEEK_SET);
    int result = api_handler_handle_request_fd("POST", "application/json", length.c_str(), body);
    if (result != 0) state.SkipWithError("the handler answered with an error");
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null);
  close(body);
}

std::vector<std::string> member_names(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    std::string name = "m";
    name += std::to_string(i);
    names.push_back(name);
  }
  return names;
}

// A callback's own loop of public appends: each one walks to the end of the
// list, so the loop is quadratic.
void result_by_append(benchmark::State &state) {
  auto names = member_names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    GList *result = nullptr;
    int value = 7;
    for (const auto &name : names) {
      result = json_utils_add_element_to_json_elements_list(result, name.c_str(), &value, JSON_ELEMENT_INTEGER);
    }
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    free_json_elements_list(result);
    state.ResumeTiming();
  }
}

void result_by_builder(benchmark::State &state) {
  auto names = member_names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
    int value = 7;
    for (const auto &name : names) json_utils_builder_add(&builder, name.c_str(), &value, JSON_ELEMENT_INTEGER);
    GList *result = json_utils_builder_finish(&builder);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    free_json_elements_list(result);
    state.ResumeTiming();
  }
}

// The writer on a list of n members of one object whose names repeat (ten
// names, every seventh member an array): each repeat takes an earlier
// member's place.
void list_to_text_repeated_names(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  json_elements_builder builder = JSON_ELEMENTS_BUILDER_INIT;
  json_utils_builder_add(&builder, "data", nullptr, JSON_ELEMENT_HASH);
  for (int i = 0; i < n; ++i) {
    std::string name = "m";
    name += std::to_string(i % 10);
    if (i % 7 == 0) {
      json_utils_builder_add(&builder, name.c_str(), nullptr, JSON_ELEMENT_ARRAY);
      json_utils_builder_add(&builder, nullptr, &i, JSON_ELEMENT_INTEGER);
      json_utils_builder_add(&builder, nullptr, nullptr, JSON_ELEMENT_ARRAY_END);
    } else {
      json_utils_builder_add(&builder, name.c_str(), &i, JSON_ELEMENT_INTEGER);
    }
  }
  json_utils_builder_add(&builder, nullptr, nullptr, JSON_ELEMENT_HASH_END);
  GList *list = json_utils_builder_finish(&builder);
  for (auto _ : state) {
    char *document = nullptr;
    if (!json_utils_convert(&document, 1, 0, "c", "echo", list, nullptr)) state.SkipWithError("convert failed");
    benchmark::DoNotOptimize(document);
    g_free(document);
  }
  free_json_elements_list(list);
}

// Prints, after the usual table, the ratio of each benchmark's time at
// 10,000 to its time at 1,000.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.benchmark_name();
      auto slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      std::string size = name.substr(slash + 1);
      if (size == "1000" || size == "10000") times_[name.substr(0, slash)][size] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-40s %12s\n", "10,000 vs 1,000 (linear: about 10)", "ratio");
    for (const auto &[name, sizes] : times_) {
      auto small = sizes.find("1000");
      auto large = sizes.find("10000");
      if (small == sizes.end() || large == sizes.end() || small->second <= 0) continue;
      std::printf("%-40s %12.1f%s\n", name.c_str(), large->second / small->second,
                  large->second / small->second > 11.0 ? "  (worse than linear)" : "");
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char **argv) {
  std::map<std::string, std::string> bodies;
  for (const char *name : {"small", "medium", "large", "mixed", "flat"}) bodies[name] = read_body(name);
  for (int n : {1000, 10000}) {
    bodies[std::to_string(n)] = request_of(n);
    bodies["integers/" + std::to_string(n)] = integers_request_of(n);
    bodies["members/" + std::to_string(n)] = members_request_of(n);
  }

  struct Stage {
    const char *name;
    void (*run)(benchmark::State &, const std::string &);
  };
  const Stage stages[] = {{"parse_to_tree", parse_to_tree},
                          {"tree_to_list", tree_to_list},
                          {"list_to_text", list_to_text},
                          {"handler", handler}};
  for (const Stage &stage : stages) {
    for (const char *body : {"small", "medium", "large", "mixed", "flat", "1000", "10000", "integers/1000",
                             "integers/10000", "members/1000", "members/10000"}) {
      // Objects of 10,000 items or members are larger than the handler
      // accepts, and a size without the other gives no ratio.
      std::string b = body;
      if (stage.run == handler && (b == "1000" || b == "10000" || b == "members/1000" || b == "members/10000")) {
        continue;
      }
      const std::string &text = bodies[body];
      auto *bench =
          benchmark::RegisterBenchmark((std::string(stage.name) + "/" + body).c_str(),
                                       [run = stage.run, &text](benchmark::State &state) { run(state, text); });
      bench->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RegisterBenchmark("list_to_text_repeated_names", list_to_text_repeated_names)
      ->Arg(1000)
      ->Arg(10000)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("callback_result_by_append", result_by_append)
      ->Arg(1000)
      ->Arg(10000)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("callback_result_by_builder", result_by_builder)
      ->Arg(1000)
      ->Arg(10000)
      ->Unit(benchmark::kMicrosecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
