# llama.cpp, built once by scripts/deps into a cache outside the checkout (static libraries, with the
# JSON schema converter of its common library): "build" with the CPU backend alone gives the
# imported target quorin::llama, "build-vulkan" with ggml's Vulkan backend beside it gives
# quorin::llama_vulkan.
include(${CMAKE_CURRENT_LIST_DIR}/ggml-cache.cmake)
quorin_ggml_cache(QUORIN_LLAMA_CACHE)

set(_llama_common ROOT ${QUORIN_LLAMA_CACHE} INCLUDES src/include src/ggml/include src/common
  LIBS llama_schema:. llama:llama/src ggml:llama/ggml/src ggml-cpu:llama/ggml/src ggml-base:llama/ggml/src)
quorin_ggml_library(quorin_llama BUILD build ${_llama_common})
add_library(quorin::llama ALIAS quorin_llama)
quorin_ggml_library(quorin_llama_vulkan VULKAN BUILD build-vulkan ${_llama_common} ggml-vulkan:llama/ggml/src/ggml-vulkan)
add_library(quorin::llama_vulkan ALIAS quorin_llama_vulkan)
# The JSON schema converter compiles in llama.cpp's own copy of JSON for Modern C++.
quorin_notice("Speech and text runtime" "JSON for Modern C++ (in llama.cpp)" ${QUORIN_LLAMA_CACHE}/src/licenses/LICENSE-jsonhpp)
