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
 *     varnix::result &), taking typed views: lookups that return a
 *     varnix::lookup (a std::optional whose value cannot be read unseen
 *     when there is none), optional lookups for parameters that may be
 *     left out, and result builders with typed adders (64-bit integers
 *     included) and nested scopes that free what they hold on every path;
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
#include <cstdlib>
#include <iterator>
#include <limits>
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

/* The API accepts the version v for some method: the table-wide check of
 * the request handler, entry by entry (raise_minor included). */
template <class Table> constexpr bool offers(const Table &table, version v) {
  std::uint32_t candidate = v.minor;
  bool admitted = false;
  for (std::size_t i = 0; i < std::size(table); ++i) {
    const method &m = table[i];
    if (m.own.major != v.major || candidate > m.own.minor) continue;
    if (!m.raise_minor) {
      if (m.min.minor <= v.minor) return true;
      continue;
    }
    if (m.min.minor <= v.minor) admitted = true;
    candidate = m.own.minor;
  }
  return admitted;
}

/* An entry's name as the compiler prints template arguments: its
 * characters. */
template <char... C> struct name {};

constexpr std::size_t name_length(const char *text) {
  std::size_t n = 0;
  if (text == nullptr) return 0;
  while (text[n] != '\0') ++n;
  return n;
}

template <const auto &Table, std::size_t N, std::size_t... K>
name<Table[N - 1].name[K]...> name_of(std::index_sequence<K...>);

template <const auto &Table, std::size_t N> struct entry_name_of {
  using type = decltype(name_of<Table, N>(std::make_index_sequence<name_length(Table[N - 1].name)>{}));
};
template <const auto &Table> struct entry_name_of<Table, 0> { using type = name<>; };

/* Shown by the compiler when a check of describe fails: N is the number
 * (from 1) of the first entry that breaks the rule, Name its name. */
template <std::size_t N, class Name> struct broken_entry { static constexpr bool none = N == 0; };

/* The check of entry N's rule, as the compiler shows it: broken_entry<N,
 * name<...>>. */
template <const auto &Table, std::size_t N> using checked_entry =
    broken_entry<N, typename entry_name_of<Table, N>::type>;

/* The checks that need the API's current version, which describe has as a
 * value rather than as a constant: a failed one calls one of these
 * functions, which are not constexpr, and so stops the compilation of the
 * constant describe makes. The compiler's message names the function,
 * that is the rule, and its template arguments, the entry: its number
 * (from 1) and its name. */

/* The entry's own version (.own, the last of its window) lies above the
 * API's current version (.current): getSupportedVersions would offer it,
 * and every request for it would be refused. */
template <std::size_t Entry, class Name> void entry_own_version_lies_above_the_api_current_version() {}
/* No entry offers the API's current version (an entry of its major whose
 * window, .min.minor to .own.minor, holds its minor): every request at the
 * current version would be refused. */
inline void no_entry_offers_the_api_current_version() {}
/* The API's current version has major 0, which no request may ask for. */
inline void the_api_current_version_has_major_0() {}

template <const auto &Table, std::size_t N> constexpr void check_own_version(version current) {
  if (Table[N - 1].own > current) {
    entry_own_version_lies_above_the_api_current_version<N, typename entry_name_of<Table, N>::type>();
  }
}

template <const auto &Table, std::size_t... I>
constexpr void check_versions(version current, std::index_sequence<I...>) {
  (check_own_version<Table, I + 1>(current), ...);
  if (current.major == 0) the_api_current_version_has_major_0();
  if (!offers(Table, current)) no_entry_offers_the_api_current_version();
}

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
inline varnix_error *join(varnix_error *head, varnix_error *tail) noexcept { return varnix_error_join(head, tail); }

/* ---- the typed values of a result: what each C++ type is written as. */

/* The integer types that hold characters: written as texts, never as
 * numbers. */
template <class T>
concept character_type = std::same_as<T, char> || std::same_as<T, wchar_t> || std::same_as<T, char8_t> ||
    std::same_as<T, char16_t> || std::same_as<T, char32_t>;

/* The integer types written as JSON integers: every standard one of up to
 * 64 bits but bool and the character types. */
template <class T>
concept integer_type = std::integral<T> && !std::same_as<T, bool> && !character_type<T> && sizeof(T) <= 8;

/* An unsigned 64-bit value beyond the list's 64-bit signed integers: the
 * member is left out, as the writer leaves out what JSON cannot hold, with
 * a warning that names it. */
inline void warn_integer_left_out(const char *name, unsigned long long value) {
  if (name != nullptr) {
    g_log(nullptr, G_LOG_LEVEL_WARNING, "%sLeft out of the result: the member '%s', whose integer %llu lies above %lld",
          "", name, value, static_cast<long long>(std::numeric_limits<std::int64_t>::max()));
  } else {
    g_log(nullptr, G_LOG_LEVEL_WARNING, "%sLeft out of the result: an array item, whose integer %llu lies above %lld",
          "", value, static_cast<long long>(std::numeric_limits<std::int64_t>::max()));
  }
}

/* int, and what promotes to it (an unscoped enumeration among them). */
inline void put(json_elements_builder *b, const char *name, std::int32_t value) {
  json_utils_builder_add_integer(b, name, value);
}
/* Every other integer type: those whose values all fit in 32 signed bits
 * as 32-bit integers, the others as 64-bit ones. The type decides, not the
 * value, so a member's type in the list stays the same from call to call;
 * the text is the same either way. */
template <integer_type I> void put(json_elements_builder *b, const char *name, I value) {
  if constexpr (std::in_range<std::int32_t>(std::numeric_limits<I>::min()) &&
                std::in_range<std::int32_t>(std::numeric_limits<I>::max())) {
    json_utils_builder_add_integer(b, name, static_cast<std::int32_t>(value));
  } else if constexpr (std::in_range<std::int64_t>(std::numeric_limits<I>::max())) {
    json_utils_builder_add_int64(b, name, static_cast<gint64>(value));
  } else if (std::in_range<std::int64_t>(value)) {
    json_utils_builder_add_int64(b, name, static_cast<gint64>(value));
  } else {
    warn_integer_left_out(name, static_cast<unsigned long long>(value));
  }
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
/* A char (or wchar_t, char8_t, char16_t, char32_t) is a character, not a
 * number: write a text. */
template <character_type C> void put(json_elements_builder *b, const char *name, C value) = delete;

template <class T>
concept json_value = requires(json_elements_builder *b, const char *name, const T &value) {
  put(b, name, value);
};

}  // namespace detail

class object_scope;
class array_scope;

namespace detail {
template <class T> inline constexpr bool always_false = false;
}  // namespace detail

/* Adders of named members, for a result, the details of an error and an
 * open object. Every integer type of up to 64 bits is written as exact
 * integer text (std::int64_t, std::uint64_t, std::size_t, unsigned...),
 * the character types are refused: a char is a text. A std::uint64_t above
 * the largest std::int64_t is left out with a warning. A member needs a
 * name: add(nullptr, ...) does not compile. */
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
  /* A member without a name cannot stand in an object: the writer would
   * leave it out. */
  template <class T> Self &add(std::nullptr_t, const T &) & {
    static_assert(detail::always_false<T>,
                  "varnix: add(nullptr, value): a member of an object needs a name (an array's items are added "
                  "with add(value))");
    return self();
  }
  /* The same on a temporary. */
  template <class T> Self &&add(std::nullptr_t, const T &) && {
    static_assert(detail::always_false<T>,
                  "varnix: add(nullptr, value): a member of an object needs a name (an array's items are added "
                  "with add(value))");
    return std::move(self());
  }
  /* Opens an object under name; it is closed when the scope ends. */
  object_scope object(const char *name);
  /* Opens an array under name; it is closed when the scope ends. */
  array_scope array(const char *name);
  /* An object or array in an object needs a name. */
  template <class T = void> void object(std::nullptr_t) {
    static_assert(detail::always_false<T>, "varnix: object(nullptr): a member of an object needs a name");
  }
  /* The same for an array. */
  template <class T = void> void array(std::nullptr_t) {
    static_assert(detail::always_false<T>, "varnix: array(nullptr): a member of an object needs a name");
  }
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

namespace detail {

/* std::optional, std::nullopt_t, and what derives from an optional. */
template <class U>
concept optional_type = std::same_as<U, std::nullopt_t> || requires(const U &u) {
  []<class V>(const std::optional<V> &) {}(u);
};

/* Ends the process: the value of a lookup that gave none was read. */
[[noreturn]] inline void unchecked_lookup(const char *name, const char *why) noexcept {
  g_log(nullptr, G_LOG_LEVEL_ERROR,
        "varnix: the value of the parameter '%s' was read, but its lookup gave none (%s): test the lookup "
        "before reading it, or return params.errors()",
        name, why);
  std::abort();
}

}  // namespace detail

/* What a lookup gives: a std::optional<T> holding the parameter's value,
 * or none when the lookup refused the parameter (its error is kept with
 * the callback's other lookup errors) or, for an optional lookup, when the
 * request left it out. Everything of std::optional works on it, with one
 * difference: *, -> and value() on a lookup that gave no value end the
 * process with a message that names the parameter and says why, where a
 * plain std::optional would hand out a value that was never set. Test it
 * first (if (!zone) return params.errors();), or use value_or. */
template <class T> class lookup : public std::optional<T> {
 public:
  /* A lookup that gave value. */
  lookup(T value) : std::optional<T>(std::move(value)) {}
  /* A lookup of the parameter name that gave no value, for the reason
   * why. */
  lookup(std::nullopt_t, const char *name, std::string why, bool absent)
      : name_(name != nullptr ? name : "(null)"), why_(std::move(why)), absent_(absent) {}

  /* The value; the lookup must have given one, or the process ends. */
  const T &operator*() const & { return checked(); }
  /* The same. */
  T &operator*() & { return checked(); }
  /* The same. */
  const T *operator->() const { return &checked(); }
  /* The same. */
  T *operator->() { return &checked(); }
  /* The same. */
  const T &value() const & { return checked(); }
  /* The same. */
  T &value() & { return checked(); }

  /* True for an optional lookup of a parameter the request left out (or
   * sent as null): no value, and no error. */
  bool absent() const noexcept { return absent_; }

  /* Compare as the std::optional it is (these beat std::optional's own
   * templates, which would take a lookup for a value and find two empty
   * ones unequal). */
  friend bool operator==(const lookup &a, const std::optional<T> &b) {
    return static_cast<const std::optional<T> &>(a) == b;
  }
  /* The same with std::nullopt. */
  friend bool operator==(const lookup &a, std::nullopt_t) noexcept { return !a.has_value(); }
  /* The same with a value. */
  template <class U>
  requires(!detail::optional_type<U> &&
           requires(const T &t, const U &u) {
             { t == u } -> std::convertible_to<bool>;
           }) friend bool
  operator==(const lookup &a, const U &b) {
    return a.has_value() && *static_cast<const std::optional<T> &>(a) == b;
  }

 private:
  const T &checked() const {
    if (!this->has_value()) detail::unchecked_lookup(name_.c_str(), why_.c_str());
    return std::optional<T>::operator*();
  }
  T &checked() {
    if (!this->has_value()) detail::unchecked_lookup(name_.c_str(), why_.c_str());
    return std::optional<T>::operator*();
  }

  std::string name_;
  std::string why_;
  bool absent_ = false;
};

/* The request's "params", read by name. Each lookup is the C lookup of its
 * type with a chain of its own: it returns a varnix::lookup holding the
 * value, or none, keeping the very error the C lookup made (a missing
 * parameter, or one of another type), so that a callback may look up
 * several parameters and return all their errors at once, in the order of
 * the lookups, with errors(). Strings are borrowed from the request and
 * valid while the callback runs. Errors of lookups that the callback does
 * not return are released.
 *
 * A parameter that may be left out is read with an optional lookup
 * (optional_integer(name) and the like): absent or JSON null gives no
 * value and no error, and anything else is looked up as above, a value of
 * another type being an error. has(name) tells whether it was given. */
class params {
 public:
  /* A view of tree whose failed lookups go to errors; varnix::callback
   * makes one for each call. */
  params(tree_element *tree, detail::lookup_errors *errors) noexcept : tree_(tree), errors_(errors) {}

  /* The element handed to the callback (NULL when the request has no
   * "params"), for the C functions. */
  tree_element *tree() const noexcept { return tree_; }

  /* varnix_get_string. */
  lookup<std::string_view> string(const char *name) const {
    varnix_error *failure = nullptr;
    const char *value = varnix_get_string(tree_, name, &failure);
    if (failure != nullptr) return refused<std::string_view>(name, failure);
    return std::string_view(value);
  }
  /* varnix_get_integer: a JSON integer, never a real. Integers beyond 32
   * bits arrive as reals. */
  lookup<std::int32_t> integer(const char *name) const {
    varnix_error *failure = nullptr;
    const int value = varnix_get_integer(tree_, name, &failure);
    if (failure != nullptr) return refused<std::int32_t>(name, failure);
    return value;
  }
  /* varnix_get_double: a JSON real (a number with a fraction or an
   * exponent), never an integer: 21 is refused, 21.0 is taken. */
  lookup<double> real(const char *name) const {
    varnix_error *failure = nullptr;
    const double value = varnix_get_double(tree_, name, &failure);
    if (failure != nullptr) return refused<double>(name, failure);
    return value;
  }
  /* A JSON integer or real, as a double (an addition of this header: the C
   * lookups keep integers and reals apart). Anything else gets the error of
   * varnix_get_double. JavaScript clients send whole reals as integers
   * (JSON.stringify(21.0) is "21"); this is the lookup for them. */
  lookup<double> number(const char *name) const {
    json_element_type type = JSON_ELEMENT_STRING;
    void *slot = tree_element_get_value_from_name(tree_, name, &type);
    if (name != nullptr && type == JSON_ELEMENT_INTEGER) {
      return static_cast<double>(static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(slot)));
    }
    return real(name);
  }
  /* varnix_get_boolean. */
  lookup<bool> boolean(const char *name) const {
    varnix_error *failure = nullptr;
    const gboolean value = varnix_get_boolean(tree_, name, &failure);
    if (failure != nullptr) return refused<bool>(name, failure);
    return value != FALSE;
  }
  /* varnix_get_string_array: the strings of an array member, up to its
   * first JSON null, 0, false or empty container; an empty array gives an
   * empty vector. */
  lookup<std::vector<std::string_view> > strings(const char *name) const {
    varnix_error *failure = nullptr;
    std::unique_ptr<const char *[], detail::gfree_deleter> vector(varnix_get_string_array(tree_, name, &failure));
    if (failure != nullptr) return refused<std::vector<std::string_view> >(name, failure);
    std::vector<std::string_view> out;
    for (const char **item = vector.get(); item != nullptr && *item != nullptr; ++item) out.emplace_back(*item);
    return out;
  }
  /* An object member, read with lookups of its own whose errors join this
   * callback's. */
  lookup<params> object(const char *name) const {
    varnix_error *failure = nullptr;
    varnix_get_value(tree_, name, JSON_ELEMENT_HASH, &failure);
    if (failure != nullptr) return refused<params>(name, failure);
    return params(tree_element_find_element_by_name(tree_, name), errors_);
  }

  /* varnix_has_param: whether the request gives the parameter, not as
   * null. Appends no error. */
  bool has(const char *name) const noexcept { return varnix_has_param(tree_, name) != FALSE; }

  /* Optional lookups: string(name) and the others for a parameter that may
   * be left out. Absent or JSON null gives no value and no error (absent()
   * is true); any other value is looked up as the lookup without optional_
   * does, so that a value of another type is an error of errors(). */
  lookup<std::string_view> optional_string(const char *name) const {
    return absent(name) ? left_out<std::string_view>(name) : string(name);
  }
  /* integer(name) for a parameter that may be left out. */
  lookup<std::int32_t> optional_integer(const char *name) const {
    return absent(name) ? left_out<std::int32_t>(name) : integer(name);
  }
  /* real(name) for a parameter that may be left out. */
  lookup<double> optional_real(const char *name) const { return absent(name) ? left_out<double>(name) : real(name); }
  /* number(name) for a parameter that may be left out. */
  lookup<double> optional_number(const char *name) const {
    return absent(name) ? left_out<double>(name) : number(name);
  }
  /* boolean(name) for a parameter that may be left out. */
  lookup<bool> optional_boolean(const char *name) const { return absent(name) ? left_out<bool>(name) : boolean(name); }
  /* strings(name) for a parameter that may be left out. */
  lookup<std::vector<std::string_view> > optional_strings(const char *name) const {
    return absent(name) ? left_out<std::vector<std::string_view> >(name) : strings(name);
  }
  /* object(name) for a parameter that may be left out. */
  lookup<params> optional_object(const char *name) const {
    return absent(name) ? left_out<params>(name) : object(name);
  }

  /* The same lookups for a parameter that may be left out, with the value
   * it then takes: absent or JSON null gives fallback, without an error;
   * any other value is looked up as above. */
  lookup<std::string_view> string(const char *name, std::string_view fallback) const {
    return absent(name) ? lookup<std::string_view>(fallback) : string(name);
  }
  /* integer(name), or fallback for an absent or null parameter. */
  lookup<std::int32_t> integer(const char *name, std::int32_t fallback) const {
    return absent(name) ? lookup<std::int32_t>(fallback) : integer(name);
  }
  /* real(name), or fallback for an absent or null parameter. */
  lookup<double> real(const char *name, double fallback) const {
    return absent(name) ? lookup<double>(fallback) : real(name);
  }
  /* number(name), or fallback for an absent or null parameter. */
  lookup<double> number(const char *name, double fallback) const {
    return absent(name) ? lookup<double>(fallback) : number(name);
  }
  /* boolean(name), or fallback for an absent or null parameter. */
  lookup<bool> boolean(const char *name, bool fallback) const {
    return absent(name) ? lookup<bool>(fallback) : boolean(name);
  }

  /* True when a lookup of this callback failed and its error was not taken
   * yet. */
  bool failed() const noexcept { return errors_->any(); }
  /* The errors of the failed lookups so far, in order, handed over (empty
   * when none failed): an error value that .then() can grow, or that a
   * callback returns as it is (an empty one counts as success). */
  error errors() const noexcept { return error::adopt(errors_->take()); }

 private:
  /* A refusal of the C lookup: its error joins the callback's, and the
   * lookup keeps its words for a value read unseen. */
  template <class T> lookup<T> refused(const char *name, varnix_error *failure) const {
    std::string why = failure->detailed_message != nullptr ? failure->detailed_message : failure->message;
    errors_->append(failure);
    return lookup<T>(std::nullopt, name, std::move(why), false);
  }
  template <class T> static lookup<T> left_out(const char *name) {
    return lookup<T>(std::nullopt, name, "the request leaves it out, and it was looked up as optional", true);
  }
  /* What the C lookups count as a missing parameter: no such member (or
   * no object to look in), or JSON null. A NULL name is looked up, so that
   * the C lookup ends the process as it does for every lookup. */
  bool absent(const char *name) const { return name != nullptr && !has(name); }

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
 * varnix::method with static storage) and the API's own settings, made
 * when the host is compiled. The table is checked then:
 *   - a rule of the table alone is a static_assert whose message names
 *     it, and whose condition, broken_entry<N, name<...>>, gives the
 *     number N (from 1) and the name of the first entry that breaks it;
 *   - a rule that needs the current version (info.current) stops the
 *     compilation with a call of a function that names the rule, with
 *     the entry's number and name as its template arguments:
 *     entry_own_version_lies_above_the_api_current_version<N, name<...>>,
 *     no_entry_offers_the_api_current_version,
 *     the_api_current_version_has_major_0. */
template <const auto &Methods> consteval auto describe(const api_info &info) {
  constexpr std::size_t count = std::size(Methods);
  static_assert(count > 0, "varnix::describe: the method table is empty");
  static_assert(detail::checked_entry<Methods, detail::entry_without_name(Methods)>::none,
                "varnix::describe: a method entry has no .name (leave the terminating entry out: describe adds it)");
  static_assert(detail::checked_entry<Methods, detail::entry_without_callback(Methods)>::none,
                "varnix::describe: a method entry has no .callback (varnix::callback<f>)");
  static_assert(detail::checked_entry<Methods, detail::entry_without_level(Methods)>::none,
                "varnix::describe: a method entry has no .level (USER_ADMIN, USER_OPERATOR or USER_VIEWER)");
  static_assert(detail::checked_entry<Methods, detail::entry_min_above_own(Methods)>::none,
                "varnix::describe: a method entry's lowest version (.min) lies above its own version (.own)");
  static_assert(detail::checked_entry<Methods, detail::entry_removed_before_min(Methods)>::none,
                "varnix::describe: a method entry is removed (.removed_major) at or below the major it is "
                "introduced in (.min)");
  static_assert(detail::checked_entry<Methods, detail::entry_overlapping_earlier(Methods)>::none,
                "varnix::describe: two entries of one name serve overlapping versions (from .min up to "
                ".removed_major): the later one would never be called for them");
  static_assert(detail::checked_entry<Methods, detail::entry_named_get_supported_versions(Methods)>::none,
                "varnix::describe: getSupportedVersions is answered by the library; an entry of that name is never "
                "called");
  detail::check_versions<Methods>(info.current, std::make_index_sequence<count>{});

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
