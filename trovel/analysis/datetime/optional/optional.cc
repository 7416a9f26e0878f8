/*
 * Wraps the flexible parser around a fixed set of layouts and registers it under its own name. All
 * callers of the constructor share one parser, made on the first call.
 */
#include "trovel/analysis/datetime/optional/optional.h"

#include <vector>

#include "trovel/analysis/datetime/flexible/flexible.h"
#include "trovel/registry/registry.h"

namespace trovel::analysis::datetime::optional {

namespace {
// Text without a zone falls past the first two layouts because %z must match something. The form
// with a space has no %z, so "2020-05-01 10:20:30Z" is refused.
constexpr std::string_view kLayouts[] = {
    "%Y-%m-%dT%H:%M:%S%f%z",
    "%Y-%m-%dT%H:%M:%S%z",
    "%Y-%m-%dT%H:%M:%S",
    "%Y-%m-%d %H:%M:%S",
    "%Y-%m-%d",
};
}  // namespace

std::span<const std::string_view> Layouts() { return kLayouts; }

Result<std::shared_ptr<const analysis::DateTimeParser>> DateTimeParserConstructor(
    const ConfigMap& /*config*/, registry::Cache& /*cache*/) {
  // The layouts are fixed and valid, so this one parser is built once and shared.
  static const std::shared_ptr<const flexible::DateTimeParser> kParser = [] {
    auto parser = flexible::DateTimeParser::New(
        std::vector<std::string>(std::begin(kLayouts), std::end(kLayouts)));
    return std::move(parser).value();
  }();
  return std::shared_ptr<const analysis::DateTimeParser>(kParser);
}

void Register() { registry::RegisterDateTimeParser(std::string(kName), DateTimeParserConstructor); }

}  // namespace trovel::analysis::datetime::optional
