// The parsed form of a TOML document: values that remember the byte range
// they came from, and tables that keep their keys in document order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zem_toml {

// A half-open byte range [begin, end) into the document text.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// Unsigned 128-bit integer, a GNU extension that g++ and clang share.
__extension__ typedef unsigned __int128 U128;

// An integer literal as written: TOML integers are 64-bit, but literals up
// to 128 bits are kept so that readers can name them in their errors.
struct Integer {
  bool negative = false;
  U128 magnitude = 0;

  bool fits_i64() const;
  bool fits_u64() const;         // 0 ..= 18446744073709551615
  std::int64_t as_i64() const;   // only when fits_i64()
  std::uint64_t as_u64() const;  // only when fits_u64()
  double as_double() const;
  std::string to_string() const;
  friend bool operator==(const Integer&, const Integer&) = default;
};

struct DateTime {
  enum class Form { Offset, Local, LocalDate, LocalTime };
  Form form = Form::Offset;
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;           // fractional seconds, kept to nanoseconds
  std::uint8_t fraction_digits = 0;  // how many digits were written (at most 9 kept)
  bool zulu = false;                 // offset written as Z
  int offset_minutes = 0;            // when not zulu
  // RFC 3339 form with upper-case separators: 1979-05-27T07:32:00Z.
  std::string to_string() const;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

enum class Kind { String, Integer, Float, Boolean, DateTime, Array, Table };

class Value;
struct Entry;

// A table keeps its entries in document order and an index by key.
struct Table {
  // How the table came to be; decides what later lines may add to it.
  enum class Origin { Root, Implicit, Header, Dotted, Inline };

  std::vector<Entry> entries;
  std::map<std::string, std::size_t, std::less<>> index;
  Origin origin = Origin::Root;

  // Defined below, once Entry is complete.
  Table();
  ~Table();
  Table(const Table&);
  Table(Table&&) noexcept;
  Table& operator=(const Table&);
  Table& operator=(Table&&) noexcept;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool empty() const;
  std::size_t size() const;
};

using Array = std::vector<Value>;

class Value {
public:
  using Data = std::variant<std::string, Integer, double, bool, DateTime, Array, Table>;

  Value() = default;
  Value(Data data, Span span) : data_(std::move(data)), span_(span) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  Span span() const { return span_; }
  void set_span(Span s) { span_ = s; }

  const std::string* string() const { return std::get_if<std::string>(&data_); }
  const Integer* integer() const { return std::get_if<Integer>(&data_); }
  const double* floating() const { return std::get_if<double>(&data_); }
  const bool* boolean() const { return std::get_if<bool>(&data_); }
  const DateTime* date_time() const { return std::get_if<DateTime>(&data_); }
  const Array* array() const { return std::get_if<Array>(&data_); }
  const Table* table() const { return std::get_if<Table>(&data_); }
  Array* array() { return std::get_if<Array>(&data_); }
  Table* table() { return std::get_if<Table>(&data_); }

  // An array made by [[header]] lines, which later headers may extend.
  bool table_array = false;

private:
  Data data_;
  Span span_;
};

struct Entry {
  std::string key;
  Span key_span;
  Value value;
};

inline Table::Table() = default;
inline Table::~Table() = default;
inline Table::Table(const Table&) = default;
inline Table::Table(Table&&) noexcept = default;
inline Table& Table::operator=(const Table&) = default;
inline Table& Table::operator=(Table&&) noexcept = default;
inline bool Table::empty() const { return entries.empty(); }
inline std::size_t Table::size() const { return entries.size(); }

}  // namespace zem_toml
