/*
 * Puts test data on disk and reads it back: folders that go away with their object, plain files,
 * zip archives and small spreadsheet workbooks. A workbook is built in layers: writeSimpleWorkbook
 * turns rows of strings into sheet XML, WorkbookParts::build wraps that in the package's parts as
 * a map from entry name to bytes, and writeZip stores the map as an archive. Failures in zip
 * calls, in setting up inflation or in making the temporary folder are thrown as
 * std::runtime_error. Path helpers carry text to and from UTF-8, so tests can use the same strings
 * on every system.
 */
#include "fixtures.h"

#include <zip.h>
#include <zlib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // What mkdtemp does, on every system: a new folder under a random name, for its owner only.
  std::random_device seed;
  std::mt19937_64 random(seed());
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = "celdo-test-";
    for (int i = 0; i < 6; ++i) name += kLetters[random() % kLetters.size()];
    const fs::path candidate = fs::temp_directory_path() / name;
    std::error_code ec;
    // False comes back both for a name already taken and for a real failure, so either one just
    // leads to the next random name. Only a folder made by this very call is adopted, which
    // matters because the destructor removes it with all it holds.
    if (fs::create_directory(candidate, ec)) {
      fs::permissions(candidate, fs::perms::owner_all, ec);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
  // Filesystem errors land here rather than being thrown, since an exception leaving a destructor
  // would end the test program.
  std::error_code ec;
  // Tests may make folders unreadable; give permissions back before removing.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // The permissions must come back before the increment, which is when the iterator opens this
    // folder to go down into it. Links are left out because both is_directory and permissions
    // follow them, and the change would hit a target that may lie outside the temporary folder.
    if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, ec);
  }
  fs::remove_all(path_, ec);
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

// Going through char8_t makes the path read the bytes as UTF-8; plain char would be taken in the
// system's narrow encoding on Windows.
fs::path fromUtf8(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string native(std::string_view text) { return utf8(fromUtf8(text).make_preferred()); }

void writeZip(const fs::path& file, const std::map<std::string, std::string>& entries) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  int err = 0;
  // libzip takes file names in UTF-8 on every system.
  const std::u8string fileName = file.u8string();
  zip_t* z = zip_open(reinterpret_cast<const char*>(fileName.c_str()), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) throw std::runtime_error("zip_open failed");
  for (const auto& [name, bytes] : entries) {
    // The last argument, 0, leaves the bytes owned by the map. libzip reads them only in
    // zip_close, so the entries must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (src == nullptr || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
      // A successful zip_file_add takes over the source, but after a failed one it still belongs
      // to the caller. Freeing null does nothing, so both failures can share this path.
      zip_source_free(src);
      zip_discard(z);
      throw std::runtime_error("zip_file_add failed");
    }
  }
  if (zip_close(z) != 0) {
    // A failed zip_close leaves the archive open, so it still has to be released.
    zip_discard(z);
    throw std::runtime_error("zip_close failed");
  }
}

void writeFile(const fs::path& file, const std::string& bytes) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << bytes;
}

// Bytes come back untranslated; a file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string inflateRaw(std::string_view stream, bool* ended) {
  z_stream z{};
  // Negative window bits mean raw deflate data with no zlib or gzip header, here with the largest
  // window, 32 KB.
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = static_cast<uInt>(stream.size());
  std::string out;
  char chunk[1 << 16];
  int rc = Z_OK;
  // Input that stops early ends the loop too: inflate then makes no progress and returns
  // Z_BUF_ERROR. Whatever was decoded up to the end or an error is returned, so only `ended` tells
  // a complete stream from a cut or damaged one.
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_SYNC_FLUSH);
    out.append(chunk, sizeof chunk - z.avail_out);
  }
  // True needs the final block to be reached with no bytes left over behind it.
  if (ended != nullptr) *ended = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return out;
}

namespace {

std::string xmlEscape(const std::string& s) {
  std::string out;
  for (char ch : s) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string columnName(std::size_t c) {
  std::string s;
  // Letters are digits from 1 to 26 with no zero, hence the c - 1 in both places. Index 26 becomes
  // 27: 26 % 26 gives 'A', 26 / 26 leaves 1, which puts another 'A' in front, so "AA"; index 25
  // stays "Z".
  for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

bool looksNumeric(const std::string& s) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::strtod(s.c_str(), &end);
  // The whole string must be consumed, so "12.5" and "1e5" pass while "12 " does not. Barring x
  // and n turns away the hex, "inf" and "nan" forms that strtod also accepts.
  return end == s.c_str() + s.size() && s.find_first_of("xXnN") == std::string::npos;
}

}  // namespace

std::map<std::string, std::string> WorkbookParts::build() const {
  const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::map<std::string, std::string> e;
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  std::string wbRels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  std::string sheetsXml;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // One number ties a sheet's part name, relationship id and sheetId together: the first sheet
    // is sheet1.xml, rId1 and 1.
    const std::string n = std::to_string(i + 1);
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    wbRels +=
        "<Relationship Id=\"rId" + n + "\" Type=\"" + rel + "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    sheetsXml += "<sheet name=\"" + xmlEscape(sheets[i].first) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    // The sheet's second member goes in as it stands, so it must already be well-formed row
    // markup; only the name is escaped.
    e["xl/worksheets/sheet" + n + ".xml"] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" + ns + "\" xmlns:r=\"" +
        rel + "\"><sheetData>" + sheets[i].second + "</sheetData></worksheet>";
  }
  // An optional part needs its entry, relationship and content type together, so all three are
  // added or none. The ids rIdS and rIdT cannot clash with the numbered sheet ids.
  if (!sharedStrings.empty()) {
    std::string sst = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"" + ns + "\">";
    for (const auto& s : sharedStrings) sst += "<si><t xml:space=\"preserve\">" + xmlEscape(s) + "</t></si>";
    e["xl/sharedStrings.xml"] = sst + "</sst>";
    wbRels += "<Relationship Id=\"rIdS\" Type=\"" + rel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    types +=
        "<Override PartName=\"/xl/sharedStrings.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
  }
  if (!styles.empty()) {
    e["xl/styles.xml"] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<styleSheet xmlns=\"" + ns +
                         "\">" + styles + "</styleSheet>";
    wbRels += "<Relationship Id=\"rIdT\" Type=\"" + rel + "/styles\" Target=\"styles.xml\"/>";
    types +=
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
  }
  // Closed only now, because the sheets and both optional parts add to these lists above.
  e["[Content_Types].xml"] = types + "</Types>";
  e["_rels/.rels"] =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" Type=\"" +
      rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  e["xl/_rels/workbook.xml.rels"] = wbRels + "</Relationships>";
  e["xl/workbook.xml"] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook xmlns=\"" + ns +
                         "\" xmlns:r=\"" + rel + "\">" + workbookExtra + "<sheets>" + sheetsXml +
                         "</sheets></workbook>";
  return e;
}

void writeSimpleWorkbook(const fs::path& file,
                         const std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>>& sheets) {
  WorkbookParts parts;
  for (const auto& [name, rows] : sheets) {
    std::string xml;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      xml += "<row r=\"" + std::to_string(r + 1) + "\">";
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        const std::string& v = rows[r][c];
        // Empty strings write no cell, and the others keep their place through the reference:
        // {"a", "", "3"} in the first row gives A1 and C1.
        if (v.empty()) continue;
        const std::string ref = columnName(c) + std::to_string(r + 1);
        // A numeric string holds no markup characters, so it needs no escaping. Other text is
        // stored inline in its cell, which is why no shared strings are filled in here.
        if (looksNumeric(v))
          xml += "<c r=\"" + ref + "\"><v>" + v + "</v></c>";
        else
          xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + xmlEscape(v) + "</t></is></c>";
      }
      xml += "</row>";
    }
    parts.sheets.emplace_back(name, xml);
  }
  writeZip(file, parts.build());
}

}  // namespace testsupport
