/*
 * Turns the argument list into simulator options in one pass from left to right, with helpers that
 * check the listen address, the durations and the key file. The first bad argument ends the pass
 * with an error. The API key is settled only after the pass, because its sources can be weighed
 * against each other only once every flag is known.
 */
#include "sim/flags.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

namespace nimbosim {
namespace {

tfsdk::Error Bad(const std::string& message) {
  return tfsdk::Error::New(message);
}

tfsdk::Error ParseListen(const std::string& text, SimulatorOptions& options) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return Bad("--listen wants HOST:PORT, got \"" + text + "\"");
  std::string host = text.substr(0, colon);
  const std::string port = text.substr(colon + 1);
  if (host == "localhost") host = "127.0.0.1";
  int value = -1;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars stops at the first character that is no digit, so the test on `end` is what refuses
  // "80x". Port 0 passes and stands for a free port.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 0 ||
      value > 65535) {
    return Bad("--listen: bad port \"" + port + "\"");
  }
  options.host = host;
  options.port = value;
  return {};
}

// Trims trailing blanks and line breaks only; leading or inner ones stay part of the key. The
// errors name the path, never the content.
tfsdk::Result<std::string> ReadKeyFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) return Bad("cannot read API key file " + path);
  std::stringstream text;
  text << in.rdbuf();
  std::string key = text.str();
  // Editors and `echo` leave a line break behind; it is never part of a key.
  while (!key.empty() &&
         (key.back() == '\n' || key.back() == '\r' || key.back() == ' ' || key.back() == '\t')) {
    key.pop_back();
  }
  if (key.empty()) return Bad("API key file " + path + " is empty");
  return key;
}

// Accepts 0 up to and including kMaxPaceMs; signs other than a minus, fractions and trailing text
// such as "5ms" are refused.
tfsdk::Result<int64_t> Milliseconds(const std::string& name, const std::string& value) {
  int64_t ms = -1;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || ms < 0 ||
      ms > kMaxPaceMs) {
    return Bad(name + " wants a whole number of milliseconds, got \"" + value + "\"");
  }
  return ms;
}

}  // namespace

const char* Usage() {
  return "usage: nimbo-sim [--listen 127.0.0.1:PORT] (--api-key KEY | --api-key-file PATH)\n"
         "                 [--state-file PATH] [--pace-ms N] [--list-order ORDER]\n"
         "                 [--listing-delay-ms N]\n"
         "  --listen HOST:PORT   loopback address to serve on (default 127.0.0.1:0, a free port)\n"
         "  --api-key KEY        the key clients must send in the Api-Key header\n"
         "  --api-key-file PATH  read the key from a file instead\n"
         "                       (or set NIMBO_SIM_API_KEY)\n"
         "  --state-file PATH    keep the mutable state in this JSON file across restarts\n"
         "  --pace-ms N          length of each step of a server install (default 1000; 0 =\n"
         "                       installed and running at once)\n"
         "  --list-order ORDER   order of server and network listings: natural (default),\n"
         "                       reverse or shuffle\n"
         "  --listing-delay-ms N how long a new volume, network, reserved IP, firewall group,\n"
         "                       DNS zone, SSH key, startup script or user stays out of its\n"
         "                       listings (default 0: listed at once)\n"
         "The first line on standard output is the base URL, e.g. http://127.0.0.1:43123\n";
}

tfsdk::Result<Flags> ParseFlags(const std::vector<std::string>& args, const EnvLookup& env) {
  Flags flags;
  std::optional<std::string> key, key_file;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> value;
    // Only the first "=" splits, so "--api-key=a=b" yields the key "a=b". "--api-key=" yields a
    // value that is present but empty, so the next argument is not consumed in its place.
    if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Parsing goes on after a help flag, so a bad argument later in the list still gives an error.
    if (name == "--help" || name == "-h") {
      flags.help = true;
      continue;
    }
    if (name != "--listen" && name != "--api-key" && name != "--api-key-file" &&
        name != "--state-file" && name != "--pace-ms" && name != "--list-order" &&
        name != "--listing-delay-ms") {
      return Bad("unknown flag \"" + name + "\"");
    }
    if (!value) {
      if (i + 1 >= args.size()) return Bad(name + " needs a value");
      // Takes the next argument even if it begins with "--", and advances `i` so that the loop
      // does not read it again as a flag.
      value = args[++i];
    }
    if (name == "--listen") {
      if (tfsdk::Error err = ParseListen(*value, flags.options)) return err;
    } else if (name == "--api-key") {
      if (value->empty()) return Bad("--api-key is empty");
      key = *value;
    } else if (name == "--api-key-file") {
      key_file = *value;
    } else if (name == "--pace-ms" || name == "--listing-delay-ms") {
      auto ms = Milliseconds(name, *value);
      if (!ms) return ms.error();
      (name == "--pace-ms" ? flags.options.pace_ms : flags.options.listing_delay_ms) = *ms;
    } else if (name == "--list-order") {
      auto order = ParseListOrder(*value);
      if (!order) return Bad("--list-order wants natural, reverse or shuffle");
      flags.options.list_order = *order;
    } else {
      // Only --state-file can get here, so a name added to the list of known flags needs its own
      // branch above.
      if (value->empty()) return Bad("--state-file is empty");
      flags.options.state_file = *value;
    }
  }
  // Must come before the key checks, or --help would fail when no key is given.
  if (flags.help) return flags;
  if (key && key_file) return Bad("give only one of --api-key and --api-key-file");
  if (key) {
    flags.options.api_key = *key;
  } else if (key_file) {
    auto read = ReadKeyFile(*key_file);
    if (!read) return read.error();
    // The environment is consulted only when neither key flag was given, and an empty variable
    // counts as unset.
    flags.options.api_key = *read;
  } else if (const char* from_env = env(kApiKeyEnv); from_env != nullptr && *from_env != '\0') {
    flags.options.api_key = from_env;
  } else {
    return Bad(std::string("no API key: give --api-key, --api-key-file or set ") + kApiKeyEnv);
  }
  return flags;
}

}  // namespace nimbosim
