/*
 * Runs the tftest provider as a plugin process: the callback wraps the definition from Provider()
 * in a provider server, and the result of Serve becomes the exit code.
 */
#include "provider.h"
#include "tfsdk/serve/serve.h"

int main() {
  return tfsdk::serve::Serve(
      {.ProviderServerFunc = [] { return tfsdk::schema::NewProviderServer(tftest::Provider()); }});
}
