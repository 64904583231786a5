#include "nimbo/provider.h"
#include "tfsdk/serve/serve.h"

int main() {
  // The provider's calls spend most of their time waiting for the API and for the
  // pause before each request: one CPU is plenty for them.
  return tfsdk::serve::Serve(
      {.ProviderServerFunc = [] { return tfsdk::schema::NewProviderServer(nimbo::Provider()); },
       .OneCpu = true});
}
