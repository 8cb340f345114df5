#include "zem_wgsl/wgsl.hpp"

#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "ast.hpp"
#include "gen.hpp"

namespace zem_wgsl {

std::string Diagnostic::render(std::string_view source) const {
  // Find the offending line.
  std::string_view text;
  size_t start = 0;
  for (uint32_t l = 1; l < line && start != std::string_view::npos; ++l) {
    start = source.find('\n', start);
    if (start != std::string_view::npos) ++start;
  }
  if (start != std::string_view::npos && start <= source.size()) {
    size_t end = source.find('\n', start);
    text = source.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  }
  std::string num = std::to_string(line);
  std::string pad(num.size(), ' ');
  std::string caret_pad;
  // Columns count bytes; the caret moves one place per character.
  for (uint32_t i = 1; i < column && i - 1 < text.size(); ++i) {
    char c = text[i - 1];
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    caret_pad += c == '\t' ? '\t' : ' ';
  }
  return fmt::format("error: {}\n{} --> wgsl:{}:{}\n{} |\n{} | {}\n{} | {}{}", message, pad, line, column, pad, num,
                     text, pad, caret_pad, std::string(std::max<uint32_t>(length, 1), '^'));
}

Capabilities capabilities_for(std::string_view source) {
  Capabilities caps;
  caps.push_constants = true;
  caps.ray_queries = source.find("enable wgpu_ray_query;") != std::string_view::npos;
  caps.ray_tracing_pipeline = source.find("enable wgpu_ray_tracing_pipeline;") != std::string_view::npos;
  return caps;
}

zem::Expected<std::vector<uint32_t>, Diagnostic> translate(std::string_view source, const Capabilities& caps) {
  try {
    Module mod = parse(source);
    Gen gen(caps);
    return gen.run(mod);
  } catch (const CompileError& e) {
    return std::unexpected(Diagnostic{e.message, e.loc.line, e.loc.col, e.loc.len, e.writer});
  } catch (const std::bad_alloc&) {
    // Memory runs out on absurd sizes: an error for this module, not the program.
    return std::unexpected(Diagnostic{"out of memory", 0, 0, 1, true});
  } catch (const std::length_error&) {
    return std::unexpected(Diagnostic{"out of memory", 0, 0, 1, true});
  }
}

zem::Result<std::vector<uint32_t>> compile_wgsl(std::string_view source, std::string_view name) {
  auto r = translate(source, capabilities_for(source));
  if (r) return std::move(*r);
  const Diagnostic& d = r.error();
  if (d.writer_error) return zem::fail("shader {}: SPIR-V generation failed: {}", name, d.message);
  return zem::fail("shader {}: {}", name, d.render(source));
}

}  // namespace zem_wgsl
