// Draws the Quick Guide picture (354 x 657): title, introduction, three steps illustrated with
// our own spectrum view of the bundled sample before and after each change, and a pointer to
// the user guide, written as a PNG (docs/quick-guide.png), which the build packs for the module.
//
//   make_quick_guide <sample.png> <out.png>
#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "buffers/buffer_store.h"
#include "run/params.h"
#include "window/window.h"
#include "window/window_headless.h"
#include "module/run_removal.h"
#include "ui/dialog_state.h"

#include "safe_file.h"

namespace {

constexpr int kWidth = 354, kHeight = 657;

// One set of dialog entries, kept as text because SpectrumViews types them into the fields.
struct Setting {
  const char* acceptance;
  const char* notch;
  const char* protection;
};

// The spectrum view for each setting, as the dialog draws it for the sample.
std::vector<QImage> SpectrumViews(const QImage& sample, const std::vector<Setting>& settings) {
  // The store is reset and headless windows are chosen before any buffer is created or RunRemoval
  // opens the dialog.
  ResetBufferStore();
  UseHeadlessWindows();
  QImage rgb = sample.convertToFormat(QImage::Format_RGB888);
  BufferId image = 0;
  CreateBuffer("main", uint32_t(rgb.width()), uint32_t(rgb.height()), 3, &image);
  // Rows are copied one at a time because QImage pads each scan line to a multiple of 4 bytes
  // while the buffer is packed: a row 5 pixels wide holds 15 bytes but takes 16 in the QImage.
  for (int y = 0; y < rgb.height(); ++y)
    std::memcpy(BufferRecordOf(image).data + size_t(y) * size_t(rgb.width()) * 3,
                rgb.constScanLine(y), size_t(rgb.width()) * 3);
  ParamRecord record;
  InitRunParamRecord(&record, 0, 0, 0);  // a first run: nothing accepted yet
  LocalHandle params = CreateFilterParams(&record);
  std::vector<QImage> views;
  // The script has to be installed before RunRemoval, which runs the dialog it drives. It goes
  // through all the settings in one dialog session and adds one picture for each, in the order
  // given.
  SetHeadlessIdleScript([&](WindowHandle d) {
    for (const Setting& s : settings) {
      HeadlessUserTypes(d, 9, s.acceptance);
      HeadlessUserTypes(d, 12, s.notch);
      HeadlessUserTypes(d, 31, s.protection);
      // The messages caused by typing are handled before the view is read, so that each picture
      // shows its own setting.
      PumpHeadlessMessages();
      const BufferRecord& v = BufferRecordOf(gDialog.spectrumView);
      const int side = int(std::min(v.width, v.height));
      // This QImage wraps the buffer's memory without copying it; the explicit row length of width
      // x 3 tells Qt that the rows are not padded.
      QImage view(v.data, int(v.width), side, int(v.width) * 3, QImage::Format_RGB888);
      // The middle two thirds, where the disc and the first peaks are.
      const int crop = side * 2 / 3;
      // The copy owns its pixels, which it must, since the next setting draws into the same view
      // and the buffers are flushed before the pictures are used. A side of 300 gives a crop of
      // 200 starting at 50.
      views.push_back(view.copy((side - crop) / 2, (side - crop) / 2, crop, crop));
    }
    // Sent last, because the loop above still needs the dialog and its spectrum view.
    PostMessageTo(d, kMsgCommand, MakeWParam(2, 0), 0);
  });
  RunRemoval(image, params, &record, false, RunContext{});
  // The script holds references to `settings` and `views`, so it is removed before this function
  // returns and they go out of reach.
  SetHeadlessIdleScript({});
  DisposeHandle(params);
  FlushBuffers();
  return views;
}

QFont Font(int pixels, bool bold = false) {
  QFont f(QStringLiteral("DejaVu Sans"));
  // A size in pixels rather than points keeps the layout independent of the resolution Qt assumes
  // for the image.
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

// Text in a box, wrapped; returns the height used.
int Paragraph(QPainter& p, int x, int y, int w, const QString& text, const QFont& font,
              QColor colour = QColor(40, 40, 40)) {
  p.setFont(font);
  p.setPen(colour);
  // The text is measured in a box 1000 high, far more than a paragraph here needs, so the wrapped
  // height comes out whole and can move the caller's position down.
  const QRect r = p.boundingRect(QRect(x, y, w, 1000), Qt::TextWordWrap, text);
  p.drawText(QRect(x, y, w, r.height()), Qt::TextWordWrap, text);
  return r.height();
}

// Draws one step from `y` downwards: heading, text, the two pictures with an arrow between them,
// and their captions. Returns the position where the next step begins, unlike Paragraph, which
// returns a height.
int Step(QPainter& p, int y, const QString& heading, const QString& text, const QImage& before,
         const QImage& after) {
  y += Paragraph(p, 14, y, kWidth - 28, heading, Font(13, true), QColor(20, 50, 120)) + 2;
  y += Paragraph(p, 14, y, kWidth - 28, text, Font(10)) + 4;
  const int side = 104;
  // Equal gaps left, between and right: (354 - 208) / 3 is 48, so the pictures start at x 48 and
  // 200.
  const int gap = (kWidth - 2 * side) / 3;
  const QImage b = before.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const QImage a = after.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  p.drawImage(gap, y, b);
  p.drawImage(2 * gap + side, y, a);
  p.setPen(QColor(120, 120, 120));
  p.drawRect(gap - 1, y - 1, side + 1, side + 1);
  p.drawRect(2 * gap + side - 1, y - 1, side + 1, side + 1);
  // An arrow from before to after.
  p.setPen(QPen(QColor(20, 50, 120), 2));
  const int ay = y + side / 2;
  // The shaft runs from x 160 to 192, 8 pixels clear of each picture, and the two short lines back
  // from its end make the head.
  p.drawLine(gap + side + 8, ay, 2 * gap + side - 8, ay);
  p.drawLine(2 * gap + side - 8, ay, 2 * gap + side - 14, ay - 5);
  p.drawLine(2 * gap + side - 8, ay, 2 * gap + side - 14, ay + 5);
  y += side + 2;
  p.setFont(Font(9));
  p.setPen(QColor(90, 90, 90));
  p.drawText(QRect(gap, y, side, 12), Qt::AlignHCenter, QStringLiteral("before"));
  p.drawText(QRect(2 * gap + side, y, side, 12), Qt::AlignHCenter, QStringLiteral("after"));
  // The 12-pixel caption plus 4 pixels of space before the next step.
  return y + 16;
}

// Needs at least six views, as before and after pairs for steps 1 to 3; the indexes are not
// checked here, so main compares the counts first.
QImage Compose(const std::vector<QImage>& v) {
  QImage page(kWidth, kHeight, QImage::Format_RGB32);
  // A new QImage has undefined contents, so the page is filled before anything is drawn.
  page.fill(QColor(252, 252, 248));
  QPainter p(&page);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.fillRect(0, 0, kWidth, 34, QColor(20, 50, 120));
  p.setFont(Font(18, true));
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, kWidth, 34), Qt::AlignCenter, QStringLiteral("Quellix Quick Guide"));
  int y = 42;
  y += Paragraph(p, 14, y, kWidth - 28,
                 QStringLiteral("A repeating pattern leaves bright, isolated peaks in the power "
                                "spectrum. Quellix removes the peaks tinted in the highlight "
                                "colour; the disc round the centre is protected."),
                 Font(10)) + 8;
  // Assigned, not added: Step already returns an absolute position.
  y = Step(p, y, QStringLiteral("1. Protect the low frequency details"),
           QStringLiteral("Move the Low Frequency Protection slider until the disc fits just "
                          "inside the first peak frequency around the centre."),
           v[0], v[1]);
  y = Step(p, y, QStringLiteral("2. Adjust the pattern frequency threshold"),
           QStringLiteral("Raise the Pattern Frequency Acceptance until the peaks of the "
                          "pattern are tinted, and watch the preview."),
           v[2], v[3]);
  y = Step(p, y, QStringLiteral("3. Refine the notch radius"),
           QStringLiteral("Widen the notches to take in the frequencies next to each peak; keep "
                          "them small to keep details."),
           v[4], v[5]);
  p.setPen(QColor(200, 200, 200));
  // The footer is placed from the bottom edge, not from `y`, so longer step texts would run into
  // it rather than push it down.
  p.drawLine(14, kHeight - 30, kWidth - 14, kHeight - 30);
  Paragraph(p, 14, kHeight - 26, kWidth - 28,
            QStringLiteral("More in the user guide: Brevix_Workflow.pdf, page 65 (the i icon)."),
            Font(10, true), QColor(20, 50, 120));
  (void)y;
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong usage exits with 2, every later failure with 1, so a build can tell them apart.
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_quick_guide <sample.png> <out.png>\n");
    return 2;
  }
  // Must precede QApplication, which picks its platform plugin while it is constructed; offscreen
  // lets the tool run without a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const QImage sample(QString::fromLocal8Bit(argv[1]));
  if (sample.isNull()) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  // Consecutive entries form the before and after pictures of one step, and each pair changes a
  // single field: protection 1.5 to 3, acceptance 40 to 80, notch 2 to 8. Adding or reordering
  // entries means changing Compose's indexes too.
  const std::vector<Setting> settings = {
      {"75", "6", "1.5"}, {"75", "6", "3"},    // the disc shrinks inside the first peaks
      {"40", "6", "3"},   {"80", "6", "3"},    // more peaks are taken
      {"80", "2", "3"},   {"80", "8", "3"},    // wider notches
  };
  const std::vector<QImage> views = SpectrumViews(sample, settings);
  // The count falls short when the dialog never ran the script; stopping here keeps Compose's
  // fixed indexes in range.
  if (views.size() != settings.size()) {
    std::fprintf(stderr, "the dialog did not show the spectrum views\n");
    return 1;
  }
  const QImage page = Compose(views);
  // The build packs the picture into what the module embeds (resources/packer).
  QByteArray png;
  // The PNG is encoded in memory first, so a failed encoding leaves the output file untouched.
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !page.save(&buffer, "PNG")) {
    std::fprintf(stderr, "cannot encode the picture\n");
    return 1;
  }
  std::string error;
  if (!quellix::WriteFileSafely(argv[2], png.constData(), size_t(png.size()), error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
