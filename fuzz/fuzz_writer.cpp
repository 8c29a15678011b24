// Edits round-trip: a sheet drawn from the bytes, edits with texts from the
// bytes written through the editor, the package saved and read again. The
// edited cells must hold their new texts and every other cell its old one.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "edit/workbook_editor.h"
#include "edit_model.h"
#include "support.h"
#include "xlsx/workbook.h"

namespace {

[[noreturn]] void failed(const std::string& what) {
  // Texts may hold NULs; write them whole.
  std::fprintf(stderr, "fuzz_writer: ");
  std::fwrite(what.data(), 1, what.size(), stderr);
  std::fprintf(stderr, "\n");
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  const fuzz::EditModel::Draw draw = [&in](std::uint32_t n) { return in.below(n); };
  fuzz::EditModel model(draw, 12, 6);
  static fuzz::MemFile before, after;
  if (!fuzz::writePackage(before, model.parts())) failed("cannot write the package");
  auto book = xlsx::Workbook::open(before.path());
  if (!book) failed(book.error().message);
  {
    edit::WorkbookEditor editor(*book);
    for (std::uint32_t k = 0, n = in.below(9); k < n; ++k) {
      const std::string text(in.piece(24));
      // An edit the editor refuses (text that is not UTF-8, say) leaves the model as it was.
      if (const auto edit = model.drawEdit(draw, text)) (void)model.apply(editor, *edit);
    }
    if (!after.reset()) failed("cannot reset the output");
    if (auto saved = editor.writeTo(after.fd()); !saved) failed(saved.error().message);
  }
  auto edited = xlsx::Workbook::open(after.path());
  if (!edited) failed(edited.error().message);
  auto sheet = edited->readSheet(fuzz::EditModel::kSheet, {.formulas = true, .hyperlinks = true});
  if (!sheet) failed(sheet.error().message);
  if (const std::string diff = model.mismatch(*sheet); !diff.empty()) failed(diff);
  return 0;
}
