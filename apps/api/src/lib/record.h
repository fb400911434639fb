#pragma once
// A record form read and written from one table of its fields, so its reader and its writer
// cannot drift apart. Reading is ObjectReader's: unknown keys are refused (a lenient form skips
// them), an array form may stand for the object, and the first failure is the answer. Fields are
// written in the table's order unless the form writes them by name. A field whose form depends on
// another is a `Field` of its own functions, which see the fields read before it.
//
// Two dialects, for two kinds of document. A `Form` is for the service's own files and requests:
// a member's type picks its `Codec` (or a codec given beside it) and a failure is a reason text.
//
//   struct Hint { std::string id; bool enabled{false}; };
//   constexpr auto kHintForm = json::form<Hint>("Hint", {}, json::field<&Hint::id>("id"),
//                                               json::field<&Hint::enabled>("enabled"));
//   Result<Hint, std::string> hint = kHintForm.read(value);  // kHintForm.write(writer, hint)
//
// A `CheckedForm` is for documents that come from outside and fail with a code: each member names
// its `*Code` (`error`, `read` of a Value to a Result, `write` to a Value), or a `*Mark` for a
// member the record does not keep.
//
//   struct BoolCode { using error = DocumentError; static Result<bool, DocumentError> read(const Value&);
//                     static Value write(bool b) { return b; } };
//   constexpr auto kToggleForm = json::checked_form<Toggle>(DocumentError::not_an_object,
//       DocumentError::unexpected_fields, json::checked<&Toggle::enabled, BoolCode>("enabled"));
//   Result<Toggle, DocumentError> toggle = kToggleForm.read(value);  // Value v = kToggleForm.write(toggle)
#include <algorithm>
#include <array>
#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace quorin::json {

// How a value of one type is read from a record's member and written as one.
template <class T>
struct Codec;

template <>
struct Codec<std::string> {
  static std::string read(ObjectReader& r, std::string_view key) { return r.string(key); }
  static void write(Writer& w, std::string_view key, const std::string& v) { w.member(key, v); }
};

template <>
struct Codec<bool> {
  static bool read(ObjectReader& r, std::string_view key) { return r.boolean(key); }
  static void write(Writer& w, std::string_view key, bool v) { w.member(key, v); }
};

// Unsigned numbers, bounded by the width they are kept in.
template <class T>
requires std::is_unsigned_v<T> &&(!std::is_same_v<T, bool>)struct Codec<T> {
  static T read(ObjectReader& r, std::string_view key) {
    return static_cast<T>(r.u64(key, std::numeric_limits<T>::max()));
  }
  static void write(Writer& w, std::string_view key, T v) { w.member(key, std::uint64_t{v}); }
};

template <>
struct Codec<std::int64_t> {
  static std::int64_t read(ObjectReader& r, std::string_view key) { return r.i64(key); }
  static void write(Writer& w, std::string_view key, std::int64_t v) { w.member(key, v); }
};

// An absent or null member; written only when present.
template <>
struct Codec<std::optional<std::string>> {
  static std::optional<std::string> read(ObjectReader& r, std::string_view key) { return r.optional_string(key); }
  static void write(Writer& w, std::string_view key, const std::optional<std::string>& v) { w.optional_member(key, v); }
};

template <class T>
requires std::is_unsigned_v<T> &&(!std::is_same_v<T, bool>)struct Codec<std::optional<T>> {
  static std::optional<T> read(ObjectReader& r, std::string_view key) {
    auto v = r.optional_u64(key, std::numeric_limits<T>::max());
    return v ? std::optional<T>(static_cast<T>(*v)) : std::nullopt;
  }
  static void write(Writer& w, std::string_view key, const std::optional<T>& v) {
    if (v) w.member(key, std::uint64_t{*v});
  }
};

// A record with its own reader and writer.
template <class T>
concept Record = requires(const Value& v, Writer& w, const T& t) {
  { T::from_json(v) } -> std::same_as<Result<T, std::string>>;
  t.write(w);
};

// Any JSON value, kept as it was read.
template <>
struct Codec<Value> {
  static Value read(ObjectReader& r, std::string_view key) { return r.any(key); }
  static void write(Writer& w, std::string_view key, const Value& v) { w.key(key).json(v); }
};

// A member read by `read_value` (a Value to the member or a reason); the reason is the failure.
template <class T, class ReadValue>
T read_through(ObjectReader& r, std::string_view key, ReadValue read_value) {
  const auto& v = r.any(key);
  if (!r.ok()) return T{};
  auto got = read_value(v);
  if (!got) {
    r.fail(std::move(got).error());
    return T{};
  }
  return std::move(*got);
}

// A nested record.
template <Record T>
struct Codec<T> {
  static T read(ObjectReader& r, std::string_view key) {
    return read_through<T>(r, key, [](const Value& v) { return T::from_json(v); });
  }
  static void write(Writer& w, std::string_view key, const T& v) {
    w.key(key);
    v.write(w);
  }
};

// A member read with `read_value` (the Value, and the key when it takes one, to the member's type
// or a reason) and written as what `write_value` makes of it: for names and ids.
template <class T, auto read_value, auto write_value>
struct ValueCodec {
  static T read(ObjectReader& r, std::string_view key) {
    const auto& v = r.any(key);
    if (!r.ok()) return T{};
    auto got = [&] {
      if constexpr (std::is_invocable_v<decltype(read_value), const Value&, std::string_view>)
        return read_value(v, key);
      else
        return read_value(v);
    }();
    if (!got) {
      r.fail(std::move(got).error());
      return T{};
    }
    return std::move(*got);
  }
  static void write(Writer& w, std::string_view key, const T& v) { w.member(key, std::invoke(write_value, v)); }
};

// A member that may be absent or null, read by codec `C` when given. When there is none it is
// written as null if `null_when_none`, else left out.
template <class C, bool null_when_none>
struct OptionalOf {
  using T = std::remove_cvref_t<decltype(C::read(std::declval<ObjectReader&>(), std::string_view{}))>;
  static std::optional<T> read(ObjectReader& r, std::string_view key) {
    if (!r.has(key)) return std::nullopt;
    return C::read(r, key);
  }
  static void write(Writer& w, std::string_view key, const std::optional<T>& v) {
    if (v)
      C::write(w, key, *v);
    else if constexpr (null_when_none)
      w.key(key).null();
  }
};
template <class C>
using Omitted = OptionalOf<C, false>;
template <class C>
using Nullable = OptionalOf<C, true>;

// A nested record that may be absent or null; left out when there is none.
template <Record T>
struct Codec<std::optional<T>> : Omitted<Codec<T>> {};

// A member that is a list, its items read and written by `Item` (`type`, `read` of a Value to the
// item or a reason, `write`) and kept in `List` (a set keeps each item once, in its own order).
template <class Item, class List = std::vector<typename Item::type>>
struct ListCodec {
  using T = typename Item::type;
  static List read(ObjectReader& r, std::string_view key) {
    List out;
    const auto& v = r.any(key);
    if (!r.ok()) return out;
    if (!v.is_array()) {
      r.fail("\"" + std::string(key) + "\" must be a list");
      return out;
    }
    if constexpr (requires { out.reserve(v.size()); }) out.reserve(v.size());
    for (const auto& item : v) {
      auto got = Item::read(item);
      if (!got) {
        r.fail(std::move(got).error());
        return out;
      }
      out.insert(out.end(), std::move(*got));
    }
    return out;
  }
  static void write(Writer& w, std::string_view key, const List& list) {
    w.key(key).begin_array();
    for (const auto& item : list) Item::write(w, item);
    w.end_array();
  }
};

// List items that are plain strings.
struct TextItem {
  using type = std::string;
  static Result<std::string, std::string> read(const Value& v) {
    if (!v.is_string()) return std::unexpected(std::string("expected a string"));
    return v.get<std::string>();
  }
  static void write(Writer& w, const std::string& v) { w.value(v); }
};

// List items read with `read_value` (the Value to the item or a reason) and written as what
// `write_value` makes of them: for names and ids.
template <class T, auto read_value, auto write_value>
struct ValueItem {
  using type = T;
  static Result<T, std::string> read(const Value& v) { return read_value(v); }
  static void write(Writer& w, const T& v) { w.value(std::invoke(write_value, v)); }
};

// A member that is one of `names`, kept as the enumeration value of its position.
template <class E, const auto& names>
struct NameCodec {
  static E read(ObjectReader& r, std::string_view key) {
    const auto& v = r.any(key);
    if (!r.ok()) return E{};
    if (v.is_string())
      for (std::size_t i = 0; i < std::size(names); ++i)
        if (names[i] == v.get_ref<const std::string&>()) return static_cast<E>(i);
    r.fail("\"" + std::string(key) + "\" holds an unknown name");
    return E{};
  }
  static void write(Writer& w, std::string_view key, E v) { w.member(key, names[static_cast<std::size_t>(v)]); }
};

// A member that is an object whose names are the map's keys (`read_key` of the name gives the key
// or none, `key_name` gives it back) and whose values are read and written by `Item`.
template <class K, auto read_key, auto key_name, class Item>
struct MapCodec {
  using T = typename Item::type;
  static std::map<K, T> read(ObjectReader& r, std::string_view key) {
    std::map<K, T> out;
    const auto& v = r.any(key);
    if (!r.ok()) return out;
    if (!v.is_object()) {
      r.fail("\"" + std::string(key) + "\" must be an object");
      return out;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::optional<K> k = read_key(it.key());
      if (!k) {
        r.fail("\"" + std::string(key) + "\" holds an unknown name \"" + it.key() + "\"");
        return {};
      }
      auto got = Item::read(it.value());
      if (!got) {
        r.fail(std::move(got).error());
        return {};
      }
      out.insert_or_assign(std::move(*k), std::move(*got));
    }
    return out;
  }
  static void write(Writer& w, std::string_view key, const std::map<K, T>& map) {
    w.key(key).begin_object();
    for (const auto& [k, item] : map) {
      w.key(std::invoke(key_name, k));
      Item::write(w, item);
    }
    w.end_object();
  }
};

// A member that may be absent (or, when `or_null`, null) and then reads as its type's empty value;
// always written.
template <class C, bool or_null>
struct Defaulted {
  using T = std::remove_cvref_t<decltype(C::read(std::declval<ObjectReader&>(), std::string_view{}))>;
  static T read(ObjectReader& r, std::string_view key) {
    if (or_null ? !r.has(key) : !r.get(key)) return T{};
    return C::read(r, key);
  }
  static void write(Writer& w, std::string_view key, const T& v) { C::write(w, key, v); }
};

// List items that are records with their own reader and writer.
template <Record T>
struct RecordItem {
  using type = T;
  static Result<T, std::string> read(const Value& v) { return T::from_json(v); }
  static void write(Writer& w, const T& v) { v.write(w); }
};

template <Record T>
struct Codec<std::vector<T>> : ListCodec<RecordItem<T>> {};

// List items that are records of `form`.
template <const auto& form>
struct FormItem {
  using type = typename std::remove_cvref_t<decltype(form)>::record;
  static Result<type, std::string> read(const Value& v) { return form.read(v); }
  static void write(Writer& w, const type& v) { form.write(w, v); }
};

// A nested record of `form`.
template <const auto& form>
struct FormCodec {
  using T = typename std::remove_cvref_t<decltype(form)>::record;
  static T read(ObjectReader& r, std::string_view key) {
    return read_through<T>(r, key, [](const Value& v) { return form.read(v); });
  }
  static void write(Writer& w, std::string_view key, const T& v) {
    w.key(key);
    form.write(w, v);
  }
};

// A member that is a list of JSON values, kept as they were read.
struct JsonListCodec {
  static std::vector<Value> read(ObjectReader& r, std::string_view key) {
    const auto& v = r.any(key);
    if (!r.ok()) return {};
    if (!v.is_array()) {
      r.fail("\"" + std::string(key) + "\" must be a list");
      return {};
    }
    return {v.begin(), v.end()};
  }
  static void write(Writer& w, std::string_view key, const std::vector<Value>& list) {
    w.key(key).begin_array();
    for (const auto& item : list) w.json(item);
    w.end_array();
  }
};

// `group` sorts a form's fields for a caller that keeps some of them apart (0 unless given).
template <class R>
struct Field {
  std::string_view key;
  void (*read)(ObjectReader& r, std::string_view key, R& out);
  void (*write)(Writer& w, std::string_view key, const R& in);
  std::uint8_t group{0};
};

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using record = R;
  using type = T;
};

// The field that keeps record member `M` under `key`.
template <auto M, class C = Codec<typename MemberOf<decltype(M)>::type>>
constexpr Field<typename MemberOf<decltype(M)>::record> field(std::string_view key, std::uint8_t group = 0) {
  using R = typename MemberOf<decltype(M)>::record;
  return {key, [](ObjectReader& r, std::string_view k, R& out) { out.*M = C::read(r, k); },
          [](Writer& w, std::string_view k, const R& in) { C::write(w, k, in.*M); }, group};
}

struct FormOptions {
  bool lenient{false};      // members this version does not know are skipped
  bool allow_array{false};  // the fields in order may stand for the object
  // The shortest array form; when not given, none for a strict form and all for a lenient one.
  std::optional<std::size_t> min_positional{};
  bool defaults{false};  // a missing member keeps the record's default
  bool by_name{false};   // written with members in name order, as a JSON value is
};

template <class R, std::size_t N>
struct Form {
  using record = R;
  std::string_view name;
  std::array<Field<R>, N> fields;
  FormOptions options{};

  Result<R, std::string> read(const Value& v) const {
    auto r = reader(v, std::make_index_sequence<N>{});
    R out{};
    for (const auto& f : fields)
      if (!options.defaults || r.get(f.key)) f.read(r, f.key, out);
    TRY(r.finish());
    return out;
  }

  void write(Writer& w, const R& in) const {
    w.begin_object();
    if (options.by_name) {
      std::array<const Field<R>*, N> order;
      for (std::size_t i = 0; i < N; ++i) order[i] = &fields[i];
      std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->key < b->key; });
      for (const auto* f : order) f->write(w, f->key, in);
    } else {
      for (const auto& f : fields) f.write(w, f.key, in);
    }
    w.end_object();
  }

  // Only the fields of `group`, in the table's order.
  void write_group(Writer& w, const R& in, std::uint8_t group) const {
    w.begin_object();
    for (const auto& f : fields)
      if (f.group == group) f.write(w, f.key, in);
    w.end_object();
  }

  std::string text(const R& in) const {
    Writer w;
    write(w, in);
    return w.take();
  }

 private:
  template <std::size_t... I>
  ObjectReader reader(const Value& v, std::index_sequence<I...>) const {
    if (options.lenient)
      return ObjectReader::lenient(v, name, {fields[I].key...}, options.allow_array, options.min_positional);
    return ObjectReader(v, name, {fields[I].key...}, options.allow_array, options.min_positional.value_or(0));
  }
};

template <class R, class... F>
constexpr Form<R, sizeof...(F)> form(std::string_view name, FormOptions options, F... fields) {
  return {name, {fields...}, options};
}

// A strict form whose failures are codes of `E`, for documents that come from outside: the value
// must be an object with exactly the table's members (an optional one exactly where the form's
// `with_optional` holds for the value), then the fields are read in the table's order, each one
// seeing what those before it read, and the first failure is the answer. It is written as a
// Value, whose members keep their own order.
template <class R, class E>
struct CheckedField {
  std::string_view key;
  Result<void, E> (*read)(const Value& v, R& out);
  void (*write)(Value& out, const std::string& key, const R& in);
  bool optional{false};
};

// The field that keeps record member `M` under `key`; codec `C` reads a Value to a Result of the
// member's type (error `C::error`) and writes the member as a Value. An optional field's member
// is a std::optional of it, left out when there is none.
template <auto M, class C, bool optional = false>
constexpr CheckedField<typename MemberOf<decltype(M)>::record, typename C::error> checked(std::string_view key) {
  using R = typename MemberOf<decltype(M)>::record;
  return {key,
          [](const Value& v, R& out) -> Result<void, typename C::error> {
            out.*M = TRY(C::read(v));
            return {};
          },
          [](Value& out, const std::string& k, const R& in) {
            if constexpr (optional) {
              if (in.*M) out[k] = C::write(*(in.*M));
            } else {
              out[k] = C::write(in.*M);
            }
          },
          optional};
}

// A member the record does not keep: `C::check` of the Value, and `C::value()` written.
template <class R, class C>
constexpr CheckedField<R, typename C::error> checked_mark(std::string_view key) {
  return {key, [](const Value& v, R&) { return C::check(v); },
          [](Value& out, const std::string& k, const R&) { out[k] = C::value(); }};
}

template <class R, class E, std::size_t N>
struct CheckedForm {
  using record = R;
  E not_an_object;
  E unexpected_fields;
  std::array<CheckedField<R, E>, N> fields;
  bool (*with_optional)(const Value& v){nullptr};

  // `out` brings what a field reads against, where a form needs it.
  Result<R, E> read(const Value& v, R out = {}) const {
    const auto* members = v.get_ptr<const Value::object_t*>();
    if (!members) return std::unexpected(not_an_object);
    const bool optional = with_optional && with_optional(v);
    std::size_t expected = 0;
    for (const auto& f : fields) {
      if (f.optional && !optional) continue;
      ++expected;
      if (!members->contains(f.key)) return std::unexpected(unexpected_fields);
    }
    if (members->size() != expected) return std::unexpected(unexpected_fields);
    for (const auto& f : fields)
      if (!f.optional || optional) TRY(f.read(members->find(f.key)->second, out));
    return out;
  }

  Value write(const R& in) const {
    Value out = Value::object();
    for (const auto& f : fields) f.write(out, std::string(f.key), in);
    return out;
  }
};

template <class R, class E, class... F>
constexpr CheckedForm<R, E, sizeof...(F)> checked_form(E not_an_object, E unexpected_fields, F... fields) {
  return {not_an_object, unexpected_fields, {fields...}};
}

}  // namespace quorin::json
