/*
 * Builds a complete workbook with one empty sheet from fixed XML texts and writes it as a zip
 * archive. Only the creation time varies; it goes into the core properties. The parts are first
 * assembled in memory as name and bytes, then added to the archive in list order. The texts depend
 * on each other through part names, relationship ids and the sheet name, so a change to one of
 * these must be carried through the others.
 */
#include "edit/new_workbook.h"

#include <ctime>
#include <initializer_list>
#include <string_view>

#include "platform/c_library.h"
#include "zip/zip_writer.h"

namespace edit {

namespace {

// xmlPart puts this in front of each body, so the constants below must not carry a declaration of
// their own.
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// The relationship parts are covered by the rels default, while the other parts listed in
// newWorkbookParts have an override. A new part of another kind needs its own entry here, since
// the xml default says only that it is XML. Part names start with a slash here but not in the
// archive.
constexpr std::string_view kContentTypes =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
    R"(<Override PartName="/xl/worksheets/sheet1.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
    R"(<Override PartName="/xl/styles.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
    R"(<Override PartName="/docProps/core.xml" )"
    R"(ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>)"
    R"(<Override PartName="/docProps/app.xml" )"
    R"(ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>)"
    R"(</Types>)";

// These types use the transitional namespaces, in line with the main namespace in kWorkbook,
// kSheet and kStyles.
constexpr std::string_view kDocumentType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kAppType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";
constexpr std::string_view kWorksheetType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
// kWorkbook does not mention the styles by id; this type is what ties that part to the workbook.
constexpr std::string_view kStylesType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
// Unlike the other types, this one lies under the package namespace, not the officeDocument one.
constexpr std::string_view kCoreType =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

// The sheet count and title repeat what kWorkbook declares, so renaming or adding a sheet there
// means changing both vectors here, including their sizes.
constexpr std::string_view kApp =
    R"(<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties" )"
    R"(xmlns:vt="http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes">)"
    R"(<Application>celdo</Application><DocSecurity>0</DocSecurity><ScaleCrop>false</ScaleCrop>)"
    R"(<HeadingPairs><vt:vector size="2" baseType="variant">)"
    R"(<vt:variant><vt:lpstr>Worksheets</vt:lpstr></vt:variant><vt:variant><vt:i4>1</vt:i4></vt:variant>)"
    R"(</vt:vector></HeadingPairs>)"
    R"(<TitlesOfParts><vt:vector size="1" baseType="lpstr"><vt:lpstr>Sheet1</vt:lpstr></vt:vector></TitlesOfParts>)"
    R"(<LinksUpToDate>false</LinksUpToDate><SharedDoc>false</SharedDoc>)"
    R"(<HyperlinksChanged>false</HyperlinksChanged>)"
    R"(</Properties>)";

// Holds only the opening tag; coreProperties adds the dates and closes it. The xsi and dcterms
// prefixes declared here are needed by the xsi:type attributes on those dates.
constexpr std::string_view kCoreOpen =
    R"(<cp:coreProperties )"
    R"(xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" )"
    R"(xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" )"
    R"(xmlns:dcmitype="http://purl.org/dc/dcmitype/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)";

// calcId names the calculation engine the values were computed with; with
// a current one, applications do not recalculate just because they opened it.
constexpr std::string_view kWorkbook =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<workbookPr/>)"
    R"(<bookViews><workbookView xWindow="0" yWindow="0" windowWidth="16384" windowHeight="8192"/></bookViews>)"
    R"(<sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets>)"
    R"(<calcPr calcId="191029"/>)"
    R"(</workbook>)";

// The schema fixes the order of these child elements, so anything added must go in its proper
// place. workbookViewId counts from 0 and points to the single workbookView in kWorkbook.
constexpr std::string_view kSheet =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<dimension ref="A1"/>)"
    R"(<sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews>)"
    R"(<sheetFormatPr defaultRowHeight="15"/>)"
    R"(<sheetData/>)"
    R"(<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>)"
    R"(</worksheet>)";

// Applications insist on the two fills none and gray125 in front of any of
// their own, and on a Normal cell style.
constexpr std::string_view kStyles =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="1"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
    R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(<dxfs count="0"/>)"
    R"(<tableStyles count="0" defaultTableStyle="TableStyleMedium2" defaultPivotStyle="PivotStyleLight16"/>)"
    R"(</styleSheet>)";

// The body is appended as it stands, without escaping, so it must already be well-formed XML with
// a single root element.
std::string xmlPart(std::string_view body) {
  std::string part(kDeclaration);
  part += body;
  return part;
}

// The W3C date-time form document properties take, in UTC.
std::string w3cDateTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const std::tm utc = celdo::utcTime(seconds);
  char text[32];
  // A four-digit year gives 20 characters, well within the buffer. strftime returns 0 when the
  // text does not fit, which would make the result an empty string.
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

// Both fields are views, here of string constants; they need to stay valid only until
// relationships has copied them into its text.
struct Relationship {
  std::string_view type;
  std::string_view target;
};

// A relationships part whose identifiers are rId1, rId2, ... in list order.
std::string relationships(std::initializer_list<Relationship> list) {
  std::string body = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  int id = 0;
  for (const Relationship& rel : list) {
    // The counter is raised before use, so the first entry gets rId1. Types and targets are pasted
    // in unescaped and must not contain quotes, ampersands or angle brackets.
    body += "<Relationship Id=\"rId" + std::to_string(++id) + "\" Type=\"";
    body += rel.type;
    body += "\" Target=\"";
    body += rel.target;
    body += "\"/>";
  }
  body += "</Relationships>";
  return xmlPart(body);
}

std::string coreProperties(std::chrono::system_clock::time_point created) {
  // The time is formatted once, so a new workbook shows the same moment as created and modified.
  const std::string when = w3cDateTime(created);
  std::string body(kCoreOpen);
  body += R"(<dcterms:created xsi:type="dcterms:W3CDTF">)" + when + "</dcterms:created>";
  body += R"(<dcterms:modified xsi:type="dcterms:W3CDTF">)" + when + "</dcterms:modified>";
  body += "</cp:coreProperties>";
  return xmlPart(body);
}

}  // namespace

// The time is a parameter, so the same time gives the same parts byte for byte.
std::vector<NewPart> newWorkbookParts(std::chrono::system_clock::time_point created) {
  std::vector<NewPart> parts;
  parts.push_back({"[Content_Types].xml", xmlPart(kContentTypes)});
  // Targets are relative to the folder of the part that owns the relationships: the package root
  // here, but xl/ for the workbook's own list further down, which is why that one says
  // "worksheets/sheet1.xml" without xl/.
  parts.push_back({"_rels/.rels", relationships({{kDocumentType, "xl/workbook.xml"},
                                                 {kCoreType, "docProps/core.xml"},
                                                 {kAppType, "docProps/app.xml"}})});
  parts.push_back({"docProps/app.xml", xmlPart(kApp)});
  parts.push_back({"docProps/core.xml", coreProperties(created)});
  parts.push_back({"xl/workbook.xml", xmlPart(kWorkbook)});
  // The workbook names its sheet by rId1.
  parts.push_back({"xl/_rels/workbook.xml.rels",
                   relationships({{kWorksheetType, "worksheets/sheet1.xml"}, {kStylesType, "styles.xml"}})});
  // This name must match both the override in kContentTypes and the target of rId1.
  parts.push_back({"xl/worksheets/sheet1.xml", xmlPart(kSheet)});
  parts.push_back({"xl/styles.xml", xmlPart(kStyles)});
  return parts;
}

celdo::Result<void> writeNewWorkbook(int fd) {
  zipfile::ZipWriter zip(fd);
  for (const NewPart& part : newWorkbookParts(std::chrono::system_clock::now())) {
    // The first part that cannot be added ends the work with its error, and finish() is not
    // called, so a failed call can leave a partial archive behind in fd. The caller has to discard
    // it.
    if (auto added = zip.addData(part.name, part.bytes); !added) return added;
  }
  // Success is reported only if finishing the archive works too, not merely because the parts were
  // added.
  return zip.finish();
}

}  // namespace edit
