/*
 * Serves the Nimbo provider and returns Serve's result as exit status.
 */
#include "nimbo/provider.h"
#include "tfsdk/serve/serve.h"

int main() {
  return tfsdk::serve::Serve(
      {.ProviderServerFunc = [] { return tfsdk::schema::NewProviderServer(nimbo::Provider()); }});
}
