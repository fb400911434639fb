# whisper.cpp, built once by scripts/deps into a cache outside the checkout (static libraries):
# "build" with the CPU backend alone gives the imported target quorin::whisper, "build-vulkan" with
# ggml's Vulkan backend beside it gives quorin::whisper_vulkan.
include(${CMAKE_CURRENT_LIST_DIR}/ggml-cache.cmake)
quorin_ggml_cache(QUORIN_WHISPER_CACHE)

set(_whisper_common ROOT ${QUORIN_WHISPER_CACHE} INCLUDES src/include src/ggml/include
  LIBS whisper:src ggml:ggml/src ggml-cpu:ggml/src ggml-base:ggml/src)
quorin_ggml_library(quorin_whisper BUILD build ${_whisper_common})
add_library(quorin::whisper ALIAS quorin_whisper)
quorin_ggml_library(quorin_whisper_vulkan VULKAN BUILD build-vulkan ${_whisper_common} ggml-vulkan:ggml/src/ggml-vulkan)
add_library(quorin::whisper_vulkan ALIAS quorin_whisper_vulkan)
