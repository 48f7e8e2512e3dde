/* varnix.hpp - a C++20 interface for host programs, over the C interface
 * (extension).
 *
 * Header-only: it calls the C functions of varnix.h and nothing else, so a
 * C++ host links libvarnix like a C host does, and the library itself
 * stays free of the C++ runtime. What it adds:
 *
 *   - the method table as one constexpr array of varnix::method entries
 *     written with names, checked by static_assert and turned into the C
 *     descriptor, count and terminating entry included, by
 *     varnix::describe;
 *   - callbacks as ordinary functions, varnix::outcome f(varnix::params,
 *     varnix::result &), taking typed views: lookups that return
 *     std::optional, and result builders with typed adders and nested
 *     scopes that free what they hold on every path;
 *   - errors as values (varnix::error);
 *   - varnix::run(table) as the whole body of main.
 *
 *     constexpr varnix::method thermostat_methods[] = {
 *         {.name = "getTemperature", .callback = varnix::callback<get_temperature>, .level = USER_VIEWER},
 *     };
 *     constexpr auto thermostat_api =
 *         varnix::describe<thermostat_methods>({.current = {1, 0}, .code2msg = thermostat_code2msg});
 *     int main() { return varnix::run(thermostat_api); }
 */
#ifndef VARNIX_HPP
#define VARNIX_HPP

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "varnix.hpp needs C++20 (-std=c++20); C hosts include varnix.h"
#else

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "varnix.h"

/* The templates below are instantiated in the host's own translation unit,
 * after its globals: their parameters and locals (table, name, value...)
 * would be reported as shadowing a host's global of the same name under
 * -Wshadow, although they never mean to refer to it. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"

namespace varnix {

/* An API version, compared major first, then minor. */
struct version {
  std::uint32_t major = 0; /* the major number */
  std::uint32_t minor = 0; /* the minor number */

  /* Versions compare as (major, minor) pairs. */
  friend constexpr bool operator==(const version &, const version &) = default;
  /* Major first, then minor. */
  friend constexpr std::strong_ordering operator<=>(const version &, const version &) = default;
};

/* A method's callback as the table holds it: the C function, and whether
 * one was given. (describe cannot ask whether a function's address is
 * NULL: under -fsanitize=null, or -fno-delete-null-pointer-checks, gcc
 * does not take that for a constant expression.) */
struct method_callback {
  api_method_callback function = nullptr; /* the C callback */
  bool given = false;                     /* whether the entry names one */

  /* None. */
  constexpr method_callback() noexcept = default;
  /* varnix::callback<f>, or a C callback. */
  constexpr method_callback(api_method_callback c_function) noexcept : function(c_function), given(true) {}
  /* None. */
  constexpr method_callback(std::nullptr_t) noexcept {}
};

/* A level that no entry may keep: the entry must name its own. */
inline constexpr user_level level_not_given = static_cast<user_level>(-1);

/* One method entry, fields written by name (the C entry's fields in
 * brackets):
 *
 *   name           the method's name, compared exactly (name);
 *   callback       varnix::callback<f> for a function f (callback);
 *   min            the lowest version the entry serves; 1.0 when left out
 *                  (min_major, min_minor);
 *   own            the entry's own version, the last one of its window;
 *                  min when left out (version_major, version_minor);
 *   deprecated     from this version on a call logs a deprecation warning;
 *                  a major of 0, as when left out, never (deprecated_major,
 *                  deprecated_minor);
 *   removed_major  the entry serves only requests below this major; 0, as
 *                  when left out, no limit (removed_major);
 *   level          the least privileged user level allowed to call it; it
 *                  must be given (user_level);
 *   raise_minor    answer with own's minor (raise_minor).
 *
 * The API accepts a version M.m when some entry has own.major M and
 * min.minor <= m <= own.minor (raise_minor aside), whatever its name; the
 * method's entry is then the first of its name whose min is at most M.m
 * and whose removed_major is 0 or above M. */
struct method {
  const char *name = nullptr;         /* the method's name (required) */
  method_callback callback{};         /* varnix::callback<f> (required) */
  version min{1, 0};                  /* the lowest version served */
  version own = min;                  /* the last version of the entry's window */
  version deprecated{};               /* deprecated from (major 0: never) */
  std::uint32_t removed_major = 0;    /* served below this major only (0: always) */
  user_level level = level_not_given; /* the least privileged level allowed (required) */
  bool raise_minor = false;           /* answer with own's minor */
};

/* The API's own settings: its current version and the texts of its error
 * codes (NULL when it reports no host code). */
struct api_info {
  version current;                 /* the API's current version */
  api_code2msg code2msg = nullptr; /* the texts of its own error codes */
};

namespace detail {

/* ---- the checks of describe: each gives the number (from 1) of the first
 * entry that breaks its rule, or 0. */

template <class Table> constexpr std::size_t entry_without_name(const Table &table) {
  for (std::size_t i = 0; i < std::size(table); ++i) {
    if (table[i].name == nullptr) return i + 1;
  }
  return 0;
}

template <class Table> constexpr std::size_t entry_without_callback(const Table &table) {
  for (std::size_t i = 0; i < std::size(table); ++i) {
    if (!table[i].callback.given) return i + 1;
  }
  return 0;
}

template <class Table> constexpr std::size_t entry_without_level(const Table &table) {
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const user_level level = table[i].level;
    if (level != USER_ADMIN && level != USER_OPERATOR && level != USER_VIEWER) return i + 1;
  }
  return 0;
}

template <class Table> constexpr std::size_t entry_min_above_own(const Table &table) {
  for (std::size_t i = 0; i < std::size(table); ++i) {
    if (table[i].min > table[i].own) return i + 1;
  }
  return 0;
}

template <class Table> constexpr std::size_t entry_removed_before_min(const Table &table) {
  for (std::size_t i = 0; i < std::size(table); ++i) {
    if (table[i].removed_major != 0 && table[i].removed_major <= table[i].min.major) return i + 1;
  }
  return 0;
}

constexpr bool same_name(const char *a, const char *b) {
  return a != nullptr && b != nullptr && std::string_view(a) == std::string_view(b);
}

/* The versions an entry serves for its method: from min up to, not
 * including, removed_major.0. */
constexpr bool serves_overlap(const method &a, const method &b) {
  const bool a_below_b_end = b.removed_major == 0 || a.min < version{b.removed_major, 0};
  const bool b_below_a_end = a.removed_major == 0 || b.min < version{a.removed_major, 0};
  return a_below_b_end && b_below_a_end;
}

template <class Table> constexpr std::size_t entry_overlapping_earlier(const Table &table) {
  for (std::size_t j = 0; j < std::size(table); ++j) {
    for (std::size_t i = 0; i < j; ++i) {
      if (same_name(table[i].name, table[j].name) && serves_overlap(table[i], table[j])) return j + 1;
    }
  }
  return 0;
}

template <class Table> constexpr std::size_t entry_named_get_supported_versions(const Table &table) {
  for (std::size_t i = 0; i < std::size(table); ++i) {
    if (same_name(table[i].name, "getSupportedVersions")) return i + 1;
  }
  return 0;
}

/* Shown by the compiler when a check of describe fails: N is the number
 * (from 1) of the first entry that breaks the rule. */
template <std::size_t N> struct broken_entry { static constexpr bool none = N == 0; };

constexpr api_method c_entry(const method &m) {
  api_method entry{};
  entry.name = m.name;
  entry.callback = m.callback.function;
  entry.min_major = m.min.major;
  entry.min_minor = m.min.minor;
  entry.version_major = m.own.major;
  entry.version_minor = m.own.minor;
  entry.deprecated_major = m.deprecated.major;
  entry.deprecated_minor = m.deprecated.minor;
  entry.removed_major = m.removed_major;
  entry.user_level = m.level;
  entry.raise_minor = m.raise_minor ? TRUE : FALSE;
  return entry;
}

/* Appends the chain tail behind the chain head and returns the joined
 * chain; either may be NULL. */
inline varnix_error *join(varnix_error *head, varnix_error *tail) noexcept {
  if (head == nullptr) return tail;
  varnix_error *last = head;
  while (last->next != nullptr) last = last->next;
  last->next = tail;
  return head;
}

/* ---- the typed values of a result: what each C++ type is written as. */

inline void put(json_elements_builder *b, const char *name, std::int32_t value) {
  json_utils_builder_add_integer(b, name, value);
}
inline void put(json_elements_builder *b, const char *name, double value) {
  json_utils_builder_add_real(b, name, value);
}
/* bool only: a pointer or a number must not become a boolean unseen. */
template <std::same_as<bool> B> void put(json_elements_builder *b, const char *name, B value) {
  json_utils_builder_add_boolean(b, name, value ? TRUE : FALSE);
}
/* A NUL-terminated text; NULL writes null. */
inline void put(json_elements_builder *b, const char *name, const char *value) {
  json_utils_builder_add_string(b, name, value);
}
inline void put(json_elements_builder *b, const char *name, std::string_view value) {
  json_utils_builder_add_string_len(b, name, value.data() != nullptr ? value.data() : "", value.size());
}
inline void put(json_elements_builder *b, const char *name, std::nullptr_t) {
  json_utils_builder_add_string(b, name, nullptr);
}
/* A char is a character, not a number: write a text. */
void put(json_elements_builder *b, const char *name, char value) = delete;

template <class T>
concept json_value = requires(json_elements_builder *b, const char *name, const T &value) {
  put(b, name, value);
};

}  // namespace detail

class object_scope;
class array_scope;

/* Adders of named members, for a result, the details of an error and an
 * open object. Integers are written as 32-bit numbers (std::int32_t and
 * what promotes to it); a wider or unsigned integer is refused at compile
 * time and must be converted by the caller. */
template <class Self> class members {
 public:
  /* Appends the member name with value, and returns this for the next. */
  template <detail::json_value T> Self &add(const char *name, const T &value) & {
    detail::put(self().builder(), name, value);
    return self();
  }
  /* The same on a temporary (varnix::details().add(...).add(...)). */
  template <detail::json_value T> Self &&add(const char *name, const T &value) && {
    detail::put(self().builder(), name, value);
    return std::move(self());
  }
  /* Opens an object under name; it is closed when the scope ends. */
  object_scope object(const char *name);
  /* Opens an array under name; it is closed when the scope ends. */
  array_scope array(const char *name);
  /* Appends a copy of element (its own name included) and everything below
   * it; NULL appends nothing. */
  Self &add_tree(const tree_element *element) & {
    json_utils_builder_add_tree(self().builder(), const_cast<tree_element *>(element));
    return self();
  }

 private:
  Self &self() { return static_cast<Self &>(*this); }
};

/* Adders of the items of an open array. */
template <class Self> class items {
 public:
  /* Appends an item, and returns this for the next. */
  template <detail::json_value T> Self &add(const T &value) & {
    detail::put(self().builder(), nullptr, value);
    return self();
  }
  /* The same on a temporary. */
  template <detail::json_value T> Self &&add(const T &value) && {
    detail::put(self().builder(), nullptr, value);
    return std::move(self());
  }
  /* Opens an object as the next item; it is closed when the scope ends. */
  object_scope object();
  /* Opens an array as the next item; it is closed when the scope ends. */
  array_scope array();

 private:
  Self &self() { return static_cast<Self &>(*this); }
};

/* An object being written; it is closed when the scope ends. Close inner
 * scopes before adding to an outer one again. */
class object_scope : public members<object_scope> {
 public:
  /* Opens the object in builder; members<>::object and items<>::object
   * make one. */
  object_scope(json_elements_builder *builder, const char *name) : builder_(builder) {
    json_utils_builder_begin_object(builder_, name);
  }
  ~object_scope() { json_utils_builder_end_object(builder_); }
  object_scope(const object_scope &) = delete;
  object_scope &operator=(const object_scope &) = delete;
  /* The C builder written to. */
  json_elements_builder *builder() const noexcept { return builder_; }

 private:
  json_elements_builder *builder_;
};

/* An array being written; it is closed when the scope ends. */
class array_scope : public items<array_scope> {
 public:
  /* Opens the array in builder; members<>::array and items<>::array make
   * one. */
  array_scope(json_elements_builder *builder, const char *name) : builder_(builder) {
    json_utils_builder_begin_array(builder_, name);
  }
  ~array_scope() { json_utils_builder_end_array(builder_); }
  array_scope(const array_scope &) = delete;
  array_scope &operator=(const array_scope &) = delete;
  /* The C builder written to. */
  json_elements_builder *builder() const noexcept { return builder_; }

 private:
  json_elements_builder *builder_;
};

template <class Self> object_scope members<Self>::object(const char *name) {
  return object_scope(self().builder(), name);
}
template <class Self> array_scope members<Self>::array(const char *name) { return array_scope(self().builder(), name); }
template <class Self> object_scope items<Self>::object() { return object_scope(self().builder(), nullptr); }
template <class Self> array_scope items<Self>::array() { return array_scope(self().builder(), nullptr); }

/* An element list owned until it is handed over; what was not handed over
 * is released. */
class owned_builder {
 public:
  owned_builder() = default;
  /* Takes over other's list. */
  owned_builder(owned_builder &&other) noexcept : list_(other.list_) { other.list_ = JSON_ELEMENTS_BUILDER_INIT; }
  /* Releases this list and takes over other's. */
  owned_builder &operator=(owned_builder &&other) noexcept {
    if (this != &other) {
      free_json_elements_list(json_utils_builder_finish(&list_));
      list_ = other.list_;
      other.list_ = JSON_ELEMENTS_BUILDER_INIT;
    }
    return *this;
  }
  ~owned_builder() { free_json_elements_list(json_utils_builder_finish(&list_)); }
  /* The C builder, for the C adders. */
  json_elements_builder *builder() noexcept { return &list_; }
  /* The list built so far; the caller owns it. */
  GList *release() noexcept { return json_utils_builder_finish(&list_); }

 private:
  json_elements_builder list_ = JSON_ELEMENTS_BUILDER_INIT;
};

/* The members of a method's result, written under "data". A failing
 * callback's result is released, never written. */
class result : public members<result> {
 public:
  result() = default;
  result(const result &) = delete;
  result &operator=(const result &) = delete;
  /* The C builder, for the C adders. */
  json_elements_builder *builder() noexcept { return list_.builder(); }
  /* The element list, handed to the caller. */
  GList *release() noexcept { return list_.release(); }

 private:
  owned_builder list_;
};

/* The members of an error's "details" object. */
class details : public members<details> {
 public:
  details() = default;
  /* The C builder, for the C adders. */
  json_elements_builder *builder() noexcept { return list_.builder(); }
  /* The element list, handed to the caller. */
  GList *release() noexcept { return list_.release(); }

 private:
  owned_builder list_;
};

/* An error chain of one or more records, owned: what a callback returns
 * when it fails. Made with host_error or library_error (or adopted from a
 * C chain), joined with then. */
class [[nodiscard]] error {
 public:
  /* Takes over a chain made by the C functions; NULL makes an empty value. */
  static error adopt(varnix_error *chain) noexcept { return error(chain); }

  /* Takes over other's chain. */
  error(error &&other) noexcept : chain_(std::exchange(other.chain_, nullptr)) {}
  /* Releases this chain and takes over other's. */
  error &operator=(error &&other) noexcept {
    if (this != &other) {
      varnix_error_free(chain_);
      chain_ = std::exchange(other.chain_, nullptr);
    }
    return *this;
  }
  ~error() { varnix_error_free(chain_); }

  /* Appends the records of other behind this error's own. */
  error &then(error other) & {
    chain_ = detail::join(chain_, other.release());
    return *this;
  }
  /* The same on a temporary (host_error(...).then(...)). */
  error &&then(error other) && {
    chain_ = detail::join(chain_, other.release());
    return std::move(*this);
  }

  /* True when the value holds no record (it was moved from, or is the
   * errors() of lookups that all succeeded). */
  bool empty() const noexcept { return chain_ == nullptr; }
  /* The first record: its code and its message (the detailed one in the
   * current scheme). The value must not be empty. */
  int code() const noexcept { return varnix_error_get_code(chain_); }
  /* The first record's message, the detailed one when it has one. */
  std::string_view message() const noexcept {
    return chain_->detailed_message != nullptr ? chain_->detailed_message : varnix_error_get_message(chain_);
  }
  /* The C chain, still owned by this value. */
  const varnix_error *chain() const noexcept { return chain_; }
  /* The chain, handed to the caller. */
  varnix_error *release() noexcept { return std::exchange(chain_, nullptr); }

 private:
  explicit error(varnix_error *chain) noexcept : chain_(chain) {}
  varnix_error *chain_;
};

namespace detail {
/* A detail text as the C functions take it: none for a value-initialised
 * string_view (data() NULL), otherwise a NUL-terminated copy. */
inline std::optional<std::string> c_detail(std::string_view detail) {
  if (detail.data() == nullptr) return std::nullopt;
  return std::string(detail);
}
}  // namespace detail

/* An error with one of the host's own codes (1200-1999, 2200-2999 in the
 * current scheme; the text comes from code2msg), a detail text added to
 * its message, and details. The legacy scheme has no host codes: there a
 * host code ends the process. */
inline error host_error(int code, std::string_view detail = {}, details extra = {}) {
  const std::optional<std::string> text = detail::c_detail(detail);
  return error::adopt(varnix_specific_error(nullptr, code, text ? text->c_str() : nullptr, extra.release()));
}

/* An error of one of the library's own kinds, with a detail text and
 * details, as the lookups make them. */
inline error library_error(varnix_error_kind kind, std::string_view detail = {}, details extra = {}) {
  const std::optional<std::string> text = detail::c_detail(detail);
  return error::adopt(varnix_generic_error(nullptr, kind, text ? text->c_str() : nullptr, extra.release()));
}

/* The type of varnix::ok. */
struct ok_t {
  explicit constexpr ok_t() = default;
};

/* What a callback returns when it succeeded. */
inline constexpr ok_t ok{};

/* What a callback gives back: varnix::ok, or the error to answer with. */
class [[nodiscard]] outcome {
 public:
  /* Success. */
  outcome(ok_t) noexcept {}
  /* An error; an empty one counts as success. */
  outcome(error failure) noexcept : chain_(failure.release()) {}
  /* Takes over other's error. */
  outcome(outcome &&other) noexcept : chain_(std::exchange(other.chain_, nullptr)) {}
  outcome &operator=(outcome &&) = delete;
  ~outcome() { varnix_error_free(chain_); }

  /* True for varnix::ok (or an empty error). */
  bool succeeded() const noexcept { return chain_ == nullptr; }
  /* The error chain, handed to the caller. */
  varnix_error *release() noexcept { return std::exchange(chain_, nullptr); }

 private:
  varnix_error *chain_ = nullptr;
};

namespace detail {

/* The errors of a callback's failed lookups, in the order of the lookups,
 * until the callback takes them; released if it never does. */
class lookup_errors {
 public:
  lookup_errors() = default;
  lookup_errors(const lookup_errors &) = delete;
  lookup_errors &operator=(const lookup_errors &) = delete;
  ~lookup_errors() { varnix_error_free(chain_); }
  void append(varnix_error *chain) noexcept { chain_ = join(chain_, chain); }
  bool any() const noexcept { return chain_ != nullptr; }
  varnix_error *take() noexcept { return std::exchange(chain_, nullptr); }

 private:
  varnix_error *chain_ = nullptr;
};

struct gfree_deleter {
  void operator()(const void *p) const noexcept { g_free(const_cast<void *>(p)); }
};

}  // namespace detail

/* The request's "params", read by name. Each lookup is the C lookup of its
 * type with a chain of its own: it returns the value, or std::nullopt and
 * keeps the very error the C lookup made (a missing parameter, or one of
 * another type), so that a callback may look up several parameters and
 * return all their errors at once, in the order of the lookups, with
 * errors(). Strings are borrowed from the request and valid while the
 * callback runs. Errors of lookups that the callback does not return are
 * released. */
class params {
 public:
  /* A view of tree whose failed lookups go to errors; varnix::callback
   * makes one for each call. */
  params(tree_element *tree, detail::lookup_errors *errors) noexcept : tree_(tree), errors_(errors) {}

  /* The element handed to the callback (NULL when the request has no
   * "params"), for the C functions. */
  tree_element *tree() const noexcept { return tree_; }

  /* varnix_get_string. */
  std::optional<std::string_view> string(const char *name) const {
    varnix_error *failure = nullptr;
    const char *value = varnix_get_string(tree_, name, &failure);
    if (failed_with(failure)) return std::nullopt;
    return std::string_view(value);
  }
  /* varnix_get_integer: a JSON integer, never a real. */
  std::optional<std::int32_t> integer(const char *name) const {
    varnix_error *failure = nullptr;
    const int value = varnix_get_integer(tree_, name, &failure);
    if (failed_with(failure)) return std::nullopt;
    return value;
  }
  /* varnix_get_double: a JSON real (a number with a fraction or an
   * exponent), never an integer: 21 is refused, 21.0 is taken. */
  std::optional<double> real(const char *name) const {
    varnix_error *failure = nullptr;
    const double value = varnix_get_double(tree_, name, &failure);
    if (failed_with(failure)) return std::nullopt;
    return value;
  }
  /* A JSON integer or real, as a double (an addition of this header: the C
   * lookups keep integers and reals apart). Anything else gets the error of
   * varnix_get_double. JavaScript clients send whole reals as integers
   * (JSON.stringify(21.0) is "21"); this is the lookup for them. */
  std::optional<double> number(const char *name) const {
    json_element_type type = JSON_ELEMENT_STRING;
    void *slot = tree_element_get_value_from_name(tree_, name, &type);
    if (name != nullptr && type == JSON_ELEMENT_INTEGER) {
      return static_cast<double>(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(slot)));
    }
    return real(name);
  }
  /* varnix_get_boolean. */
  std::optional<bool> boolean(const char *name) const {
    varnix_error *failure = nullptr;
    const gboolean value = varnix_get_boolean(tree_, name, &failure);
    if (failed_with(failure)) return std::nullopt;
    return value != FALSE;
  }
  /* varnix_get_string_array: the strings of an array member, up to its
   * first JSON null, 0, false or empty container; an empty array gives an
   * empty vector. */
  std::optional<std::vector<std::string_view> > strings(const char *name) const {
    varnix_error *failure = nullptr;
    std::unique_ptr<const char *[], detail::gfree_deleter> vector(varnix_get_string_array(tree_, name, &failure));
    if (failed_with(failure)) return std::nullopt;
    std::vector<std::string_view> out;
    for (const char **item = vector.get(); item != nullptr && *item != nullptr; ++item) out.emplace_back(*item);
    return out;
  }
  /* An object member, read with lookups of its own whose errors join this
   * callback's. */
  std::optional<params> object(const char *name) const {
    varnix_error *failure = nullptr;
    varnix_get_value(tree_, name, JSON_ELEMENT_HASH, &failure);
    if (failed_with(failure)) return std::nullopt;
    return params(tree_element_find_element_by_name(tree_, name), errors_);
  }

  /* The same lookups for a parameter that may be left out: absent or JSON
   * null gives fallback, without an error; any other value is looked up as
   * above. */
  std::optional<std::string_view> string(const char *name, std::string_view fallback) const {
    return absent(name) ? std::optional<std::string_view>(fallback) : string(name);
  }
  /* integer(name), or fallback for an absent or null parameter. */
  std::optional<std::int32_t> integer(const char *name, std::int32_t fallback) const {
    return absent(name) ? std::optional<std::int32_t>(fallback) : integer(name);
  }
  /* real(name), or fallback for an absent or null parameter. */
  std::optional<double> real(const char *name, double fallback) const {
    return absent(name) ? std::optional<double>(fallback) : real(name);
  }
  /* number(name), or fallback for an absent or null parameter. */
  std::optional<double> number(const char *name, double fallback) const {
    return absent(name) ? std::optional<double>(fallback) : number(name);
  }
  /* boolean(name), or fallback for an absent or null parameter. */
  std::optional<bool> boolean(const char *name, bool fallback) const {
    return absent(name) ? std::optional<bool>(fallback) : boolean(name);
  }

  /* True when a lookup of this callback failed and its error was not taken
   * yet. */
  bool failed() const noexcept { return errors_->any(); }
  /* The errors of the failed lookups so far, in order, handed over (empty
   * when none failed). */
  error errors() const noexcept { return error::adopt(errors_->take()); }

 private:
  bool failed_with(varnix_error *failure) const noexcept {
    if (failure == nullptr) return false;
    errors_->append(failure);
    return true;
  }
  /* What the C lookups count as a missing parameter: no such member (or
   * no object to look in), or JSON null. */
  bool absent(const char *name) const {
    if (name == nullptr) return false;
    json_element_type type = JSON_ELEMENT_STRING;
    const void *slot = tree_element_get_value_from_name(tree_, name, &type);
    return slot == nullptr && type != JSON_ELEMENT_INTEGER && type != JSON_ELEMENT_BOOLEAN &&
           type != JSON_ELEMENT_ARRAY && type != JSON_ELEMENT_HASH;
  }

  tree_element *tree_;
  detail::lookup_errors *errors_;
};

namespace detail {

template <auto F> outcome invoke(params &in, result &out) {
  using function = decltype(F);
  if constexpr (std::is_invocable_r_v<outcome, function, params, result &>) {
    return F(in, out);
  } else if constexpr (std::is_invocable_r_v<outcome, function, params>) {
    return F(in);
  } else if constexpr (std::is_invocable_r_v<outcome, function, result &>) {
    return F(out);
  } else if constexpr (std::is_invocable_r_v<outcome, function>) {
    return F();
  } else {
    static_assert(std::is_invocable_r_v<outcome, function, params, result &>,
                  "varnix::callback<f>: f must be varnix::outcome f(varnix::params, varnix::result &), or take "
                  "only one of them, or neither");
    return ok;
  }
}

/* The C callback of a C++ one. An exception leaving the callback ends the
 * process (std::terminate): it cannot cross the library. */
template <auto F> gboolean call(tree_element *tree, GList **result_list, varnix_error **chain) noexcept {
  lookup_errors lookups;
  params in(tree, &lookups);
  result out;
  outcome answer = invoke<F>(in, out);
  if (answer.succeeded()) {
    *result_list = out.release();
    return TRUE;
  }
  *chain = join(*chain, answer.release());
  return FALSE;
}

}  // namespace detail

/* The C callback for a C++ method function f. */
template <auto F> inline constexpr api_method_callback callback = &detail::call<F>;

/* A checked descriptor of N methods, laid out as the library reads it,
 * with the terminating entry after them. Made by describe. */
template <std::size_t N> class descriptor {
 public:
  /* Keeps a copy of table, which describe has checked. */
  constexpr explicit descriptor(const api_descriptor<N + 1> &table) : table_(table) {}
  /* The C descriptor. The library only reads it, so a constexpr
   * descriptor may be handed over as it is. */
  API *get() const noexcept { return const_cast<API *>(table_.get()); }
  /* The C table, for reading it at compile time. */
  constexpr const api_descriptor<N + 1> &c_table() const noexcept { return table_; }

 private:
  api_descriptor<N + 1> table_;
};

/* The descriptor of the method table Methods (a constexpr array of
 * varnix::method with static storage) and the API's own settings. The
 * table is checked at compile time; a broken rule is a static_assert
 * whose message names it, and whose condition, broken_entry<N>, gives the
 * number N (from 1) of the first entry that breaks it. */
template <const auto &Methods> constexpr auto describe(const api_info &info) {
  constexpr std::size_t count = std::size(Methods);
  static_assert(count > 0, "varnix::describe: the method table is empty");
  static_assert(detail::broken_entry<detail::entry_without_name(Methods)>::none,
                "varnix::describe: a method entry has no .name (leave the terminating entry out: describe adds it)");
  static_assert(detail::broken_entry<detail::entry_without_callback(Methods)>::none,
                "varnix::describe: a method entry has no .callback (varnix::callback<f>)");
  static_assert(detail::broken_entry<detail::entry_without_level(Methods)>::none,
                "varnix::describe: a method entry has no .level (USER_ADMIN, USER_OPERATOR or USER_VIEWER)");
  static_assert(detail::broken_entry<detail::entry_min_above_own(Methods)>::none,
                "varnix::describe: a method entry's lowest version (.min) lies above its own version (.own)");
  static_assert(detail::broken_entry<detail::entry_removed_before_min(Methods)>::none,
                "varnix::describe: a method entry is removed (.removed_major) at or below the major it is "
                "introduced in (.min)");
  static_assert(detail::broken_entry<detail::entry_overlapping_earlier(Methods)>::none,
                "varnix::describe: two entries of one name serve overlapping versions (from .min up to "
                ".removed_major): the later one would never be called for them");
  static_assert(detail::broken_entry<detail::entry_named_get_supported_versions(Methods)>::none,
                "varnix::describe: getSupportedVersions is answered by the library; an entry of that name is never "
                "called");

  api_descriptor<count + 1> table{};
  table.major = info.current.major;
  table.minor = info.current.minor;
  table.code2msg = info.code2msg;
  for (std::size_t i = 0; i < count; ++i) table.methods[i] = detail::c_entry(Methods[i]);
  return descriptor<count>(table);
}

/* Serves this process's request with the descriptor: varnix_run, whose
 * exit status main returns. */
template <std::size_t N> int run(const descriptor<N> &table) { return varnix_run(table.get()); }

}  // namespace varnix

#pragma GCC diagnostic pop

#endif /* C++20 */

#endif
