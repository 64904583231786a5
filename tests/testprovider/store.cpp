/*
 * Keeps JSON records as files and numbers new ones from one counter file shared by all kinds.
 * Create takes a number, builds the ID from it and writes the record; Get, Put and Remove reach
 * that file through Path, while List scans a kind's directory. These calls hold mu_ from start to
 * end, and the helpers take no lock themselves, since a thread can't lock a std::mutex twice. A
 * default Error means success and tests as false.
 */
#include "store.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tftest {

namespace fs = std::filesystem;

Store::Store(std::string dir) : dir_(std::move(dir)) {}

std::string Store::Path(const std::string& kind, const std::string& id) const {
  return dir_ + "/" + kind + "/" + id + ".json";
}

namespace {

// Takes 1 to 100 letters, digits, '-' or '_'. As dots and slashes are refused, an ID like
// "../next_id" can't lead Path out of the kind's directory.
bool SafeName(const std::string& s) {
  if (s.empty() || s.size() > 100) return false;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
  }
  return true;
}

tfsdk::Result<nlohmann::json> ReadJSON(const std::string& path) {
  std::ifstream in(path);
  if (!in) return tfsdk::Error::New("cannot open " + path);
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    return nlohmann::json::parse(ss.str());
  } catch (const std::exception& e) {
    return tfsdk::Error::New("broken record " + path + ": " + e.what());
  }
}

tfsdk::Error WriteJSON(const std::string& path, const nlohmann::json& j) {
  // The text goes to a neighbour file first, and the rename then replaces the old record in one
  // step. The inner block closes the stream, so buffered text is flushed before the rename.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return tfsdk::Error::New("cannot write " + path);
    out << j.dump();
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return tfsdk::Error::New("cannot write " + path + ": " + ec.message());
  return tfsdk::Error();
}

}  // namespace

tfsdk::Result<std::string> Store::Create(const std::string& kind, const nlohmann::json& record) {
  std::lock_guard<std::mutex> lock(mu_);
  std::error_code ec;
  fs::create_directories(dir_ + "/" + kind, ec);
  if (ec) return tfsdk::Error::New("cannot create the store: " + ec.message());
  int64_t next = 1;
  const std::string counter = dir_ + "/next_id";
  if (auto c = ReadJSON(counter); c.ok() && c->is_number_integer()) next = c->get<int64_t>();
  // Advanced before the record is written, so a failed record write leaves a gap in the numbers.
  // In an empty store, creating an "a" and then a "b" gives a-1 and b-2.
  if (auto err = WriteJSON(counter, next + 1)) return err;
  const std::string id = kind + "-" + std::to_string(next);
  if (auto err = WriteJSON(Path(kind, id), record)) return err;
  return id;
}

tfsdk::Result<std::optional<nlohmann::json>> Store::Get(const std::string& kind,
                                                        const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  // A malformed ID counts as not found here, while Put and Remove report it as an error.
  if (!SafeName(id)) return std::optional<nlohmann::json>();
  const std::string path = Path(kind, id);
  if (!fs::exists(path)) return std::optional<nlohmann::json>();
  auto j = ReadJSON(path);
  if (!j.ok()) return j.error();
  return std::optional<nlohmann::json>(*j);
}

tfsdk::Error Store::Put(const std::string& kind, const std::string& id,
                        const nlohmann::json& record) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!SafeName(id)) return tfsdk::Error::New("invalid ID " + id);
  return WriteJSON(Path(kind, id), record);
}

tfsdk::Error Store::Remove(const std::string& kind, const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!SafeName(id)) return tfsdk::Error::New("invalid ID " + id);
  std::error_code ec;
  // A file that isn't there sets no error code, so removing a record twice succeeds.
  fs::remove(Path(kind, id), ec);
  if (ec) return tfsdk::Error::New("cannot remove " + id + ": " + ec.message());
  return tfsdk::Error();
}

tfsdk::Result<std::vector<nlohmann::json>> Store::List(const std::string& kind) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<nlohmann::json> out;
  std::error_code ec;
  const std::string dir = dir_ + "/" + kind;
  if (!fs::exists(dir)) return out;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    // A leftover ".json.tmp" file has the extension ".tmp" and is passed over.
    if (e.path().extension() == ".json") names.push_back(e.path().stem().string());
  }
  // This is text order: "a-10" comes before "a-2".
  std::sort(names.begin(), names.end());
  for (const auto& id : names) {
    auto j = ReadJSON(Path(kind, id));
    if (!j.ok()) return j.error();
    (*j)["id"] = id;
    out.push_back(std::move(*j));
  }
  return out;
}

}  // namespace tftest
