// The three string helpers the JSON schema converter takes from llama.cpp's common library, so
// that the rest of that library (chat templates, sampling front ends, downloads) is not built.
#include <string>
#include <vector>

std::string string_join(const std::vector<std::string>& values, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? separator : "") + values[i];
  return out;
}

std::vector<std::string> string_split(const std::string& str, const std::string& delimiter) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (auto end = str.find(delimiter); end != std::string::npos; end = str.find(delimiter, start)) {
    parts.push_back(str.substr(start, end - start));
    start = end + delimiter.size();
  }
  parts.push_back(str.substr(start));
  return parts;
}

std::string string_repeat(const std::string& str, std::size_t n) {
  std::string out;
  out.reserve(str.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += str;
  return out;
}
