#pragma once

// The protocol's CBOR forms for every kind of type: scalars, text and bytes, lists,
// tuples, optional values, records (arrays by field position), map records (integer
// keys), enums ([variant number, payload]) and open enums (bare numbers). A type
// opts in by describing itself:
//
//   struct Registered {
//       std::uint32_t code;
//       Bytes secret;
//       static constexpr std::int64_t wire = 1;            // as an enum alternative
//       static constexpr std::string_view name = "Registered";  // or type_name
//       static auto fields() { return std::tuple{req(&Registered::code, "code"),
//                                                req(&Registered::secret, "secret")}; }
//   };
//   using ServerMsg = std::variant<Registered, ...>;
//   template <> inline constexpr std::string_view cbor::enum_name<ServerMsg> = "ServerMsg";

#include <array>
#include <algorithm>
#include <concepts>
#include <limits>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/trace.hpp"
#include "cbor_error.hpp"
#include "cbor_reader.hpp"
#include "cbor_variant.hpp"
#include "cbor_writer.hpp"

namespace tovrick::proto::cbor {

inline constexpr std::string_view kTraceTarget = "tovrick_proto::cbor";

template <class T>
struct Codec;

// ---------------------------------------------------------------------------
// Field descriptors of a record.

enum class FieldKind : std::uint8_t {
    required,        // always written; missing is an error
    optional,        // std::optional; null or left out when absent
    defaulted,       // always written; missing takes the default
    defaulted_omit,  // left out when it holds the default and nothing later is present
    skippable,       // std::optional; an item from a newer peer reads as absent
    skippable_list,  // std::vector; elements from a newer peer are left out
};

template <FieldKind K, class C, class M>
struct FieldDesc {
    static constexpr FieldKind kind = K;
    using Member = M;
    M C::*member;
    std::string_view name;
};

template <bool Omit, class C, class M>
struct DefaultDesc {
    static constexpr FieldKind kind = Omit ? FieldKind::defaulted_omit : FieldKind::defaulted;
    using Member = M;
    M C::*member;
    std::string_view name;
    M fallback;
};

template <class C, class M>
constexpr auto req(M C::*m, std::string_view name) {
    return FieldDesc<FieldKind::required, C, M>{m, name};
}
template <class C, class M>
constexpr auto opt(std::optional<M> C::*m, std::string_view name) {
    return FieldDesc<FieldKind::optional, C, std::optional<M>>{m, name};
}
template <class C, class M>
auto def(M C::*m, std::string_view name, std::type_identity_t<M> fallback = {}) {
    return DefaultDesc<false, C, M>{m, name, std::move(fallback)};
}
template <class C, class M>
auto def_omit(M C::*m, std::string_view name, std::type_identity_t<M> fallback = {}) {
    return DefaultDesc<true, C, M>{m, name, std::move(fallback)};
}
template <class C, class M>
constexpr auto skippable(std::optional<M> C::*m, std::string_view name) {
    return FieldDesc<FieldKind::skippable, C, std::optional<M>>{m, name};
}
template <class C, class M>
constexpr auto skippable_list(std::vector<M> C::*m, std::string_view name) {
    return FieldDesc<FieldKind::skippable_list, C, std::vector<M>>{m, name};
}

// ---------------------------------------------------------------------------
// Kinds of types.

// A record names itself in field paths by `type_name`, or by `name` where no field of
// it is called that.
template <class T>
concept HasTypeName = requires {
    { T::type_name } -> std::convertible_to<std::string_view>;
};

template <class T>
concept RecordType = requires { T::fields(); } && (HasTypeName<T> || requires { T::name; });

template <RecordType T>
constexpr std::string_view record_name() {
    if constexpr (HasTypeName<T>) return T::type_name;
    else return T::name;
}

template <class T>
concept MapRecordType = RecordType<T> && requires { requires T::map_record; };

template <class T>
concept Alternative = RecordType<T> && requires {
    { T::wire } -> std::convertible_to<std::int64_t>;
};

template <class T>
struct is_enum_variant : std::false_type {};
template <class... A>
struct is_enum_variant<std::variant<A...>> : std::bool_constant<(Alternative<A> && ...)> {};

template <class T>
concept EnumType = is_enum_variant<T>::value;

// The name of an enum in field paths ("ServerMsg::Registered::secret").
template <class T>
inline constexpr std::string_view enum_name = "";

// A set of named values that keeps numbers it does not know ("other") and writes
// them back unchanged. Known values are 0 to K-1.
template <class Known, std::uint64_t K>
class OpenEnum {
public:
    using known_type = Known;
    static constexpr std::uint64_t known_count = K;

    constexpr OpenEnum() noexcept = default;
    constexpr OpenEnum(Known k) noexcept : wire_(static_cast<std::uint64_t>(k)) {}
    static constexpr OpenEnum from_wire(std::uint64_t n) noexcept {
        OpenEnum e;
        e.wire_ = n;
        return e;
    }

    constexpr std::optional<Known> known() const noexcept {
        if (wire_ < K) return static_cast<Known>(wire_);
        return std::nullopt;
    }
    constexpr bool is_other() const noexcept { return wire_ >= K; }
    constexpr std::uint64_t wire() const noexcept { return wire_; }

    friend constexpr bool operator==(OpenEnum, OpenEnum) noexcept = default;
    friend constexpr bool operator==(OpenEnum a, Known b) noexcept { return a.wire_ == static_cast<std::uint64_t>(b); }

private:
    std::uint64_t wire_ = 0;
};

template <class T>
concept OpenEnumType = requires {
    typename T::known_type;
    T::known_count;
};

// ---------------------------------------------------------------------------
// Entry points.

template <class T>
void encode(Writer& w, const T& v) {
    Codec<T>::encode(w, v);
}

template <class T>
Bytes to_bytes(const T& v) {
    Bytes out;
    Writer w(out);
    encode(w, v);
    return out;
}

// Decodes one T from the start of `bytes`; errors pass through unknown_variant_error.
template <class T>
DecodeResult<T> decode(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    auto v = Codec<T>::decode(r);
    if (!v) return std::unexpected(unknown_variant_error(v.error()));
    return v;
}

// A top-level message whose own variant number this reader does not know.
struct UnknownMessage {
    std::int64_t variant;
    bool operator==(const UnknownMessage&) const = default;
};

// The three outcomes of decoding a top-level message.
template <class T>
using Outcome = std::variant<T, UnknownMessage, DecodeError>;

namespace detail {
// Room for a list's declared elements, but no more than the bytes left could hold (each
// takes at least one), so a forged count reserves no more than the input's size.
template <class List>
void reserve_for(List& list, const std::optional<std::uint64_t>& count, const Reader& r) {
    if (count) list.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*count, r.remaining())));
}

// True when `e` is an unknown variant standing at the outermost variant number of `item`.
inline bool is_outermost_unknown(const DecodeError& e, std::span<const std::uint8_t> item, std::size_t item_start) {
    if (e.kind() != DecodeErrorKind::unknown_variant) return false;
    const auto at = locate_variant(item);
    return at && e.position() == item_start + *at;
}
}  // namespace detail

template <class T>
Outcome<T> decode_message(std::span<const std::uint8_t> bytes) {
    Reader r(bytes);
    auto v = Codec<T>::decode(r);
    if (v) return std::move(*v);
    if (detail::is_outermost_unknown(v.error(), bytes, 0)) return UnknownMessage{peek_variant(bytes).value_or(0)};
    return unknown_variant_error(v.error());
}

// A skippable item: null or undefined is absent, and so is an item whose outermost
// variant this reader does not know (with a debug trace). Positions of errors inside
// count from the item's first byte.
template <class T>
DecodeResult<std::optional<T>> decode_skippable(Reader& r) {
    if (r.take_null_or_undefined()) return std::optional<T>{};
    const std::size_t start = r.position();
    // Decoded in one pass; a decoder takes only well-formed items, each to its end.
    Reader sub(r.data().subspan(start));
    auto v = Codec<T>::decode(sub);
    if (v) {
        r.seek(start + sub.position());
        return std::optional<T>(std::move(*v));
    }
    // A malformed item is reported as such before anything inside it.
    if (auto s = r.skip(); !s) return std::unexpected(s.error());
    const auto item = r.slice(start, r.position());
    if (detail::is_outermost_unknown(v.error(), item, 0)) {
        trace::debug(kTraceTarget, "skipping an item from a newer version",
                     {{"variant", peek_variant(item).value_or(0)}});
        return std::optional<T>{};
    }
    return std::unexpected(unknown_variant_error(v.error()));
}

// A list of skippable items: elements from a newer peer are left out one by one, the
// others kept in order.
template <class T>
DecodeResult<std::vector<T>> decode_skippable_list(Reader& r) {
    auto count = r.array();
    if (!count) return std::unexpected(count.error());
    std::vector<T> list;
    detail::reserve_for(list, *count, r);
    while (true) {
        auto more = r.has_next(*count);
        if (!more) return std::unexpected(more.error());
        if (!*more) return list;
        auto e = decode_skippable<T>(r);
        if (!e) return std::unexpected(e.error());
        if (*e) list.push_back(std::move(**e));
    }
}

// ---------------------------------------------------------------------------
// Scalars, strings, containers.

template <std::integral T>
    requires(!std::same_as<T, bool>)
struct Codec<T> {
    static void encode(Writer& w, T v) {
        if constexpr (std::is_signed_v<T>) w.i64(v);
        else w.u64(v);
    }
    static DecodeResult<T> decode(Reader& r) { return r.integral<T>(); }
};

template <>
struct Codec<bool> {
    static void encode(Writer& w, bool v) { w.boolean(v); }
    static DecodeResult<bool> decode(Reader& r) { return r.boolean(); }
};

template <>
struct Codec<float> {
    static void encode(Writer& w, float v) { w.f32(v); }
    static DecodeResult<float> decode(Reader& r) { return r.f32(); }
};

template <>
struct Codec<std::string> {
    static void encode(Writer& w, const std::string& v) { w.text(v); }
    static DecodeResult<std::string> decode(Reader& r) {
        auto s = r.text();
        if (!s) return std::unexpected(s.error());
        return std::string(*s);
    }
};

template <>
struct Codec<Bytes> {
    static void encode(Writer& w, const Bytes& v) { w.bytes(v); }
    static DecodeResult<Bytes> decode(Reader& r) {
        auto b = r.bytes();
        if (!b) return std::unexpected(b.error());
        return Bytes(b->begin(), b->end());
    }
};

template <std::size_t N>
struct Codec<std::array<std::uint8_t, N>> {
    static void encode(Writer& w, const std::array<std::uint8_t, N>& v) { w.bytes(v); }
    static DecodeResult<std::array<std::uint8_t, N>> decode(Reader& r) {
        const std::size_t start = r.position();
        auto b = r.bytes();
        if (!b) return std::unexpected(b.error());
        if (b->size() != N)
            return std::unexpected(
                DecodeError::message(start, "byte slice length does not match expected array length"));
        std::array<std::uint8_t, N> out;
        std::copy(b->begin(), b->end(), out.begin());
        return out;
    }
};

// A list of small numbers, written as an array of integers (a plain vector of bytes
// is a byte string).
class U8List : public std::vector<std::uint8_t> {
public:
    using std::vector<std::uint8_t>::vector;
};

template <>
struct Codec<U8List> {
    static void encode(Writer& w, const U8List& v) {
        w.array(v.size());
        for (auto e : v) w.u64(e);
    }
    static DecodeResult<U8List> decode(Reader& r) {
        auto count = r.array();
        if (!count) return std::unexpected(count.error());
        U8List out;
        detail::reserve_for(out, *count, r);
        while (true) {
            auto more = r.has_next(*count);
            if (!more) return std::unexpected(more.error());
            if (!*more) return out;
            auto e = r.integral<std::uint8_t>();
            if (!e) return std::unexpected(e.error());
            out.push_back(*e);
        }
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static void encode(Writer& w, const std::vector<T>& v) {
        w.array(v.size());
        for (const auto& e : v) Codec<T>::encode(w, e);
    }
    static DecodeResult<std::vector<T>> decode(Reader& r) {
        auto count = r.array();
        if (!count) return std::unexpected(count.error());
        std::vector<T> out;
        detail::reserve_for(out, *count, r);
        while (true) {
            auto more = r.has_next(*count);
            if (!more) return std::unexpected(more.error());
            if (!*more) return out;
            auto e = Codec<T>::decode(r);
            if (!e) return std::unexpected(e.error());
            out.push_back(std::move(*e));
        }
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static void encode(Writer& w, const std::optional<T>& v) {
        if (v) Codec<T>::encode(w, *v);
        else w.null();
    }
    static DecodeResult<std::optional<T>> decode(Reader& r) {
        if (r.take_null()) return std::optional<T>{};
        if constexpr (EnumType<T>) {
            // An enum whose variant this reader does not know reads as absent.
            const std::size_t start = r.position();
            auto v = Codec<T>::decode(r);
            if (v) return std::optional<T>(std::move(*v));
            if (!detail::is_outermost_unknown(v.error(), r.data().subspan(start), start))
                return std::unexpected(v.error());
            r.seek(start);
            if (auto s = r.skip(); !s) return std::unexpected(s.error());
            return std::optional<T>{};
        } else {
            auto v = Codec<T>::decode(r);
            if (!v) return std::unexpected(v.error());
            return std::optional<T>(std::move(*v));
        }
    }
};

template <OpenEnumType T>
struct Codec<T> {
    static void encode(Writer& w, T v) { w.u64(v.wire()); }
    // Open-enum numbers are unsigned 32-bit on the wire.
    static DecodeResult<T> decode(Reader& r) {
        auto n = r.integral<std::uint32_t>();
        if (!n) return std::unexpected(n.error());
        return T::from_wire(*n);
    }
};

// ---------------------------------------------------------------------------
// Records.

namespace detail {

template <class F, class C>
bool field_present(const F& f, const C& v) {
    if constexpr (F::kind == FieldKind::optional || F::kind == FieldKind::skippable) {
        return (v.*f.member).has_value();
    } else if constexpr (F::kind == FieldKind::defaulted_omit) {
        return !(v.*f.member == f.fallback);
    } else {
        return true;
    }
}

template <class F, class C>
void encode_field(Writer& w, const F& f, const C& v) {
    Codec<typename F::Member>::encode(w, v.*f.member);
}

template <class F, class C>
DecodeResult<void> decode_field(Reader& r, const F& f, C& out) {
    using M = typename F::Member;
    if constexpr (F::kind == FieldKind::skippable) {
        auto v = decode_skippable<typename M::value_type>(r);
        if (!v) return std::unexpected(v.error());
        out.*f.member = std::move(*v);
    } else if constexpr (F::kind == FieldKind::skippable_list) {
        auto v = decode_skippable_list<typename M::value_type>(r);
        if (!v) return std::unexpected(v.error());
        out.*f.member = std::move(*v);
    } else {
        auto v = Codec<M>::decode(r);
        if (!v) return std::unexpected(v.error());
        out.*f.member = std::move(*v);
    }
    return {};
}

template <class F>
constexpr bool is_required() {
    return F::kind == FieldKind::required || F::kind == FieldKind::skippable_list;
}

template <class F, class C>
void apply_missing(const F& f, C& out) {
    if constexpr (F::kind == FieldKind::defaulted || F::kind == FieldKind::defaulted_omit) out.*f.member = f.fallback;
    // Absent whatever the record's own initialiser says.
    if constexpr (F::kind == FieldKind::optional || F::kind == FieldKind::skippable) out.*f.member = std::nullopt;
}

// Decodes field `index` when the record knows it; false when it does not.
template <class C, class Fields, std::size_t... I>
DecodeResult<bool> decode_field_at(Reader& r, const Fields& fields, C& out, std::uint64_t index,
                                   std::index_sequence<I...>) {
    DecodeResult<bool> result = false;
    auto one = [&](const auto& f) {
        if (auto v = decode_field(r, f, out); !v) result = std::unexpected(v.error());
        else result = true;
        return true;
    };
    (void)((index == I && one(std::get<I>(fields))) || ...);
    return result;
}

// "Record::field", or "Enum::Variant::field" for a variant's field; built only for an error.
inline std::string field_path(std::string_view outer, std::string_view name, std::string_view field) {
    std::string path;
    if (!outer.empty()) path.append(outer).append("::");
    path.append(name).append("::").append(field);
    return path;
}

template <class C, class Fields, std::size_t... I>
DecodeResult<void> finish_record(const Fields& fields, C& out, const std::array<bool, sizeof...(I)>& seen,
                                 std::string_view outer, std::string_view name, std::size_t start,
                                 std::index_sequence<I...>) {
    std::optional<DecodeError> missing;
    auto check = [&](const auto& f, bool was_seen, std::size_t k) {
        using F = std::remove_cvref_t<decltype(f)>;
        if (was_seen) return;
        if constexpr (is_required<F>()) {
            if (!missing) missing = DecodeError::missing_value(k, field_path(outer, name, f.name), start);
        } else {
            apply_missing(f, out);
        }
    };
    (check(std::get<I>(fields), seen[I], I), ...);
    if (missing) return std::unexpected(*missing);
    return {};
}

template <RecordType C>
void encode_record(Writer& w, const C& v) {
    const auto fields = C::fields();
    constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        if constexpr (MapRecordType<C>) {
            const std::size_t present = (std::size_t{0} + ... + (field_present(std::get<I>(fields), v) ? 1 : 0));
            w.map(present);
            auto put = [&](const auto& f, std::size_t key) {
                if (!field_present(f, v)) return;
                w.u64(key);
                encode_field(w, f, v);
            };
            (put(std::get<I>(fields), I), ...);
        } else {
            std::size_t count = 0;
            ((field_present(std::get<I>(fields), v) ? (count = I + 1) : 0), ...);
            w.array(count);
            ((I < count ? encode_field(w, std::get<I>(fields), v) : void()), ...);
        }
    }(std::make_index_sequence<N>{});
}

template <RecordType C>
DecodeResult<C> decode_record(Reader& r, std::string_view outer, std::string_view name) {
    const auto fields = C::fields();
    constexpr std::size_t N = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
    const std::size_t start = r.position();
    C out{};
    std::array<bool, N> seen{};
    if constexpr (MapRecordType<C>) {
        auto count = r.map();
        if (!count) return std::unexpected(count.error());
        while (true) {
            auto more = r.has_next(*count);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto key = r.integer("integer key");
            if (!key) return std::unexpected(key.error());
            const std::uint64_t index = key->negative ? N : key->arg;
            auto known = decode_field_at(r, fields, out, index, std::make_index_sequence<N>{});
            if (!known) return std::unexpected(known.error());
            if (*known) seen[index] = true;
            else if (auto s = r.skip(); !s) return std::unexpected(s.error());
        }
    } else {
        auto count = r.array();
        if (!count) return std::unexpected(count.error());
        for (std::uint64_t index = 0;; ++index) {
            auto more = r.has_next(*count);
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            auto known = decode_field_at(r, fields, out, index, std::make_index_sequence<N>{});
            if (!known) return std::unexpected(known.error());
            if (*known) seen[index] = true;
            else if (auto s = r.skip(); !s) return std::unexpected(s.error());
        }
    }
    if (auto done = finish_record(fields, out, seen, outer, name, start, std::make_index_sequence<N>{}); !done)
        return std::unexpected(done.error());
    return out;
}

template <class C>
constexpr bool has_no_fields() {
    return std::tuple_size_v<std::remove_cvref_t<decltype(C::fields())>> == 0;
}

}  // namespace detail

template <RecordType T>
    requires(!OpenEnumType<T>)
struct Codec<T> {
    static void encode(Writer& w, const T& v) { detail::encode_record(w, v); }
    static DecodeResult<T> decode(Reader& r) { return detail::decode_record<T>(r, {}, record_name<T>()); }
};

// ---------------------------------------------------------------------------
// Enums: [variant number, payload].

template <class... A>
    requires EnumType<std::variant<A...>>
struct Codec<std::variant<A...>> {
    using V = std::variant<A...>;

    static void encode(Writer& w, const V& v) {
        std::visit(
            [&](const auto& alt) {
                using Alt = std::remove_cvref_t<decltype(alt)>;
                w.array(2);
                w.i64(Alt::wire);
                detail::encode_record(w, alt);
            },
            v);
    }

    static DecodeResult<V> decode(Reader& r) {
        const std::size_t start = r.position();
        auto count = r.array();
        if (!count) return std::unexpected(count.error());
        if (!*count || **count != 2)
            return std::unexpected(DecodeError::message(start, "expected enum (2-element array)"));
        const std::size_t at = r.position();
        auto number = r.integer("i64");
        if (!number) return std::unexpected(number.error());
        // Every number that is not a defined variant is unknown, never an overflow.
        const bool fits = number->arg <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        const std::int64_t n = !fits ? 0
                               : number->negative ? -1 - static_cast<std::int64_t>(number->arg)
                                                  : static_cast<std::int64_t>(number->arg);
        std::optional<DecodeResult<V>> result;
        if (fits) (void)((n == A::wire ? (result.emplace(decode_alternative<A>(r)), true) : false) || ...);
        if (!result) return std::unexpected(DecodeError::unknown_variant(number->to_string(), at));
        return std::move(*result);
    }

private:
    template <class Alt>
    static DecodeResult<V> decode_alternative(Reader& r) {
        if constexpr (detail::has_no_fields<Alt>()) {
            // A variant without fields takes exactly one payload item, whatever it is.
            if (auto s = r.skip(); !s) return std::unexpected(s.error());
            return V{Alt{}};
        } else {
            auto alt = detail::decode_record<Alt>(r, enum_name<V>, record_name<Alt>());
            if (!alt) return std::unexpected(alt.error());
            return V{std::move(*alt)};
        }
    }
};

// ---------------------------------------------------------------------------
// Tuples: arrays of their elements in order.

template <class... E>
struct Codec<std::tuple<E...>> {
    using T = std::tuple<E...>;
    static void encode(Writer& w, const T& v) {
        w.array(sizeof...(E));
        std::apply([&](const auto&... e) { (Codec<std::remove_cvref_t<decltype(e)>>::encode(w, e), ...); }, v);
    }
    static DecodeResult<T> decode(Reader& r) {
        const std::size_t start = r.position();
        auto count = r.array();
        if (!count) return std::unexpected(count.error());
        T out;
        std::optional<DecodeError> error;
        std::size_t index = 0;
        auto one = [&](auto& e) {
            if (error) return;
            auto more = r.has_next(*count);
            if (!more) return void(error = more.error());
            if (!*more) return void(error = DecodeError::missing_value(index, "tuple", start));
            auto v = Codec<std::remove_cvref_t<decltype(e)>>::decode(r);
            if (!v) return void(error = v.error());
            e = std::move(*v);
            ++index;
        };
        std::apply([&](auto&... e) { (one(e), ...); }, out);
        if (error) return std::unexpected(*error);
        while (true) {  // items beyond the tuple's are ignored
            auto more = r.has_next(*count);
            if (!more) return std::unexpected(more.error());
            if (!*more) return out;
            if (auto s = r.skip(); !s) return std::unexpected(s.error());
        }
    }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
    static void encode(Writer& w, const std::pair<A, B>& v) { Codec<std::tuple<A, B>>::encode(w, {v.first, v.second}); }
    static DecodeResult<std::pair<A, B>> decode(Reader& r) {
        auto t = Codec<std::tuple<A, B>>::decode(r);
        if (!t) return std::unexpected(t.error());
        return std::pair<A, B>(std::move(std::get<0>(*t)), std::move(std::get<1>(*t)));
    }
};

}  // namespace tovrick::proto::cbor
