#include "speech/language.h"

#include "speech/provider_id.h"

namespace quorin::api {

namespace {

constexpr std::string_view kInputNames[] = {"en", "he", "mixed"};
constexpr std::string_view kTextNames[] = {"en", "he"};

}  // namespace

std::string_view input_language_name(InputLanguage l) { return kInputNames[static_cast<int>(l)]; }
std::string_view text_language_name(TextLanguage l) { return kTextNames[static_cast<int>(l)]; }

Result<InputLanguage, std::string> read_input_language(const json::Value& v) {
  return read_enum<InputLanguage>(v, kInputNames, "input language");
}
Result<TextLanguage, std::string> read_text_language(const json::Value& v) {
  return read_enum<TextLanguage>(v, kTextNames, "text language");
}

void OutputLanguage::write(json::Writer& w) const {
  w.begin_object();
  if (translate_to)
    w.member("mode", "translate").member("language", text_language_name(*translate_to));
  else
    w.member("mode", "preserve");
  w.end_object();
}

Result<OutputLanguage, std::string> OutputLanguage::from_json(const json::Value& v) {
  if (!v.is_object()) return std::unexpected(std::string("output language must be an object"));
  auto mode = v.find("mode");
  if (mode == v.end() || !mode->is_string()) return std::unexpected(std::string("output language needs a \"mode\""));
  if (*mode == "preserve") {
    json::ObjectReader r(v, "preserve output language", {"mode"});
    TRY(r.finish());
    return preserve();
  }
  if (*mode == "translate") {
    json::ObjectReader r(v, "translate output language", {"mode", "language"});
    const auto& lang = r.any("language");
    TRY(r.finish());
    auto l = TRY(read_text_language(lang));
    return translate(l);
  }
  return std::unexpected("unknown output mode `" + mode->get<std::string>() + "`, expected `preserve` or `translate`");
}

}  // namespace quorin::api
