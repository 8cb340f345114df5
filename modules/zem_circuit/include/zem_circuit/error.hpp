// Context messages of the Circuit operations: a failure keeps its whole
// text below the message that says which step failed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "zem_base/error.hpp"
#include "zem_toml/document.hpp"

namespace zem_circuit {

// The failure of `r` under an already formatted message ("reading {}");
// success passes through unchanged.
template <typename T>
zem::Result<T> context_with_message(zem::Result<T> r, std::string message) {
  if (!r) r.error().context(std::move(message));
  return r;
}

// The same with a fixed text ("circuit.toml is not valid").
template <typename T>
zem::Result<T> context_with_text(zem::Result<T> r, std::string_view text) {
  return context_with_message(std::move(r), std::string(text));
}

// A TOML reading failure becomes its position report over `text`.
template <typename T>
zem::Result<T> toml_result(zem_toml::Read<T> r, std::string_view text) {
  if (!r) return std::unexpected(r.error().to_error(text));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

// The value when present, else an error with `text` and no cause.
template <typename T>
zem::Result<T> require_present(std::optional<T> value, std::string_view text) {
  if (!value) return std::unexpected(zem::Error(std::string(text)));
  return std::move(*value);
}

}  // namespace zem_circuit
