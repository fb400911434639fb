// Prints the security policy the program serves its embedded pages with, for the page tests.
#include <cstdio>

#include "startup/app_context.h"

int main() {
  auto context = quorin::desktop::generate_app_context(quorin::desktop::embedded_page_assets());
  std::puts(context.content_security_policy.c_str());
}
