// The Qt 6 window backend: real widgets at the positions the window layer computed, a canvas
// painted behind them, and a person's input turned into the layer's messages. Built as its
// own library, loaded by the module only when a dialog is to be shown.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QCursor>
#include <QDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QBoxLayout>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTimer>
#include <QToolTip>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <vector>

#include "window/window_backend.h"

namespace {

const WindowCoreHooks* gHooks = nullptr;
QApplication* gOwnApp = nullptr;

QString Utf8(const char* s) { return QString::fromUtf8(s ? s : ""); }

// The dialog font, or a stand-in of the same size where the face is missing. A control's own
// font has a height as the window layer gives it: above 0 the height of the whole character
// cell, below 0 that of the characters alone.
QFont DialogFont(const char* face, int points, int height) {
  QFont f;
  const QString family = Utf8(face);
  if (QFontDatabase::hasFamily(family)) {
    f.setFamily(family);
  } else {
    f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Condensed faces come closest to the old bitmap face's narrow letters.
    f.setFamilies({QStringLiteral("Microsoft Sans Serif"), QStringLiteral("DejaVu Sans Condensed"),
                   QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Liberation Sans"),
                   QStringLiteral("DejaVu Sans")});
  }
  // Character heights as the dialog manager has them, one pixel less: 8 points is about 11
  // pixels at 96 dpi, and narrower faces keep the template's labels inside their rectangles.
  // A cell holds its characters and their internal leading, 11 of 13 pixels in the dialog face.
  const double characters = height > 0 ? height * 11.0 / 13.0 : height < 0 ? -height : points * 4.0 / 3.0;
  f.setPixelSize(std::max(1, int(characters) - 1));
  return f;
}

// Tooltip texts broken between words so that no line is wider than `width` pixels in the
// tooltip font (0: as they are). Qt shows plain text tips on one line however long.
QString WrapTips(const QString& tips, int width) {
  if (width <= 0 || tips.isEmpty()) return tips;
  const QFontMetrics fm(QToolTip::font());
  QStringList lines;
  for (const QString& text : tips.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      if (!line.isEmpty() && fm.horizontalAdvance(longer) > width) {
        lines << line;
        line = word;
      } else {
        line = longer;
      }
    }
    lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

QPixmap Picture(int32_t id) {
  PictureData p{};
  if (!gHooks->picture(id, &p)) return {};
  QImage img(reinterpret_cast<const uchar*>(p.pixels), p.width, p.height, p.width * 4,
             QImage::Format_ARGB32);
  return QPixmap::fromImage(img.copy());
}

class DialogView;

// A static that can be clicked: bitmaps and the spectrum view send commands.
class ClickLabel : public QLabel {
 public:
  ClickLabel(QWidget* parent, WindowHandle dialog, int32_t id)
      : QLabel(parent), dialog_(dialog), id_(id) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) gHooks->userClick(dialog_, id_);
  }

 private:
  WindowHandle dialog_;
  int32_t id_;
};

class OwnerArea : public QWidget {
 public:
  OwnerArea(QWidget* parent, WindowHandle dialog, int32_t id, bool notify)
      : QWidget(parent), dialog_(dialog), id_(id), notify_(notify) {
    setAttribute(Qt::WA_TransparentForMouseEvents, !notify);
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  void paintEvent(QPaintEvent*) override {}  // the dialog's canvas shows through
  void mousePressEvent(QMouseEvent* e) override {
    if (notify_ && e->button() == Qt::LeftButton) gHooks->userClick(dialog_, id_);
  }

 private:
  WindowHandle dialog_;
  int32_t id_;
  bool notify_;
};

struct ControlWidget {
  int32_t id;
  int32_t kind;
  WindowHandle handle;
  QWidget* widget;
  int32_t fontHeight = 0;  // of the control's own font; 0 for the dialog's
};

class DialogView : public QDialog {
 public:
  DialogView(WindowHandle dialog, int32_t w, int32_t h) : dialog_(dialog) {
    setWindowTitle(Utf8(gHooks->caption(dialog)));
    setFixedSize(w, h);
    setModal(false);
    setMouseTracking(true);
    setFont(DialogFont(gHooks->dialogFontFace(dialog), gHooks->dialogFontPoints(dialog), 0));
    const int32_t n = gHooks->controlCount(dialog);
    for (int32_t i = 0; i < n; ++i) {
      ControlState s{};
      gHooks->control(dialog, i, &s);
      QWidget* widget = Make(s);
      if (!widget) continue;
      widget->setObjectName(QString::number(s.id));
      widget->setGeometry(s.rect.left, s.rect.top, s.rect.right - s.rect.left,
                          s.rect.bottom - s.rect.top);
      widget->setVisible((s.style & kStyleVisible) != 0);
      widget->installEventFilter(this);
      widget->setMouseTracking(true);
      controls_.push_back({s.id, s.kind, s.handle, widget, 0});
    }
    Sync();
    // Centred in the work area, as a dialog manager places dialogs.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect a = screen->availableGeometry();
      move(a.x() + (a.width() - w) / 2, a.y() + (a.height() - h) / 2);
    }
  }

  void Sync() {
    for (ControlWidget& c : controls_) {
      ControlState s{};
      for (int32_t i = 0, n = gHooks->controlCount(dialog_); i < n; ++i) {
        gHooks->control(dialog_, i, &s);
        if (s.handle == c.handle) break;
      }
      const QString text = Utf8(s.text);
      c.widget->setEnabled(s.enabled || c.kind == kControlOwnerDrawn);
      const QString tips = WrapTips(Utf8(s.tips), s.tipWidth);
      if (c.widget->toolTip() != tips) c.widget->setToolTip(tips);
      if (s.fontHeight != 0 && s.fontHeight != c.fontHeight) {
        c.widget->setFont(DialogFont(s.fontFace, 8, s.fontHeight));
        c.fontHeight = s.fontHeight;
      }
      switch (c.kind) {
        case kControlPushButton:
        case kControlDefaultButton:
          if (auto* b = static_cast<QPushButton*>(c.widget); b->text() != text) b->setText(text);
          break;
        case kControlRadioButton:
        case kControlCheckBox: {
          auto* b = static_cast<QAbstractButton*>(c.widget);
          if (b->text() != text) b->setText(text);
          if (b->isChecked() != s.checked) b->setChecked(s.checked);
          break;
        }
        case kControlEdit:
          if (auto* e = static_cast<QLineEdit*>(c.widget); e->text() != text) e->setText(text);
          break;
        case kControlText:
          if (auto* l = static_cast<QLabel*>(c.widget); l->text() != text) l->setText(text);
          break;
        case kControlScrollBar: {
          auto* b = static_cast<QScrollBar*>(c.widget);
          const QSignalBlocker block(b);
          if (b->minimum() != s.scrollMin || b->maximum() != s.scrollMax)
            b->setRange(s.scrollMin, s.scrollMax);
          if (!b->isSliderDown() && b->value() != s.scrollPos) b->setValue(s.scrollPos);
          break;
        }
        default: break;
      }
    }
    setWindowTitle(Utf8(gHooks->caption(dialog_)));
  }

  void CanvasChanged(const QRect& r) { update(r); }
  int32_t cursorShape = kCursorArrow;
  // The mouse as this window last saw it, in its client coordinates: a nested dialog's mouse
  // must not move the one beneath.
  QPoint mousePos;
  bool mouseLeft = false;

  int32_t IdOf(const QObject* o) const {
    for (const ControlWidget& c : controls_)
      if (c.widget == o) return c.id;
    return 0;
  }

  QWidget* Control(int32_t id) {
    for (ControlWidget& c : controls_)
      if (c.id == id) return c.widget;
    return nullptr;
  }

 protected:
  void paintEvent(QPaintEvent* e) override {
    int32_t w = 0, h = 0;
    const uint32_t* px = gHooks->canvas(dialog_, &w, &h);
    if (!px) return;
    const QImage img(reinterpret_cast<const uchar*>(px), w, h, w * 4, QImage::Format_RGB32);
    QPainter p(this);
    p.drawImage(e->rect(), img, e->rect());
  }

  void mousePressEvent(QMouseEvent* e) override { Mouse(kMsgLButtonDown, e); }
  void mouseMoveEvent(QMouseEvent* e) override { Mouse(kMsgMouseMove, e); }
  void mouseReleaseEvent(QMouseEvent* e) override { Mouse(kMsgLButtonUp, e); }

  void keyPressEvent(QKeyEvent* e) override {
    // The window layer decides what Enter presses: it knows which control has the focus. A
    // push button other than the default one passes Enter on to here.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      gHooks->userFocus(dialog_, IdOf(focusWidget()));  // also before the window was activated
      gHooks->userEnter(dialog_);
      return;
    }
    if (e->key() == Qt::Key_Escape) {
      gHooks->post(dialog_, kMsgCommand, MakeWParam(2, kNotifyClicked), 0);
      return;
    }
    QDialog::keyPressEvent(e);
  }

  void closeEvent(QCloseEvent* e) override {
    // The window layer decides: the close box becomes the dialog's close message.
    e->ignore();
    gHooks->post(dialog_, kMsgClose, 0, 0);
  }
  void reject() override { gHooks->post(dialog_, kMsgClose, 0, 0); }

  bool eventFilter(QObject* o, QEvent* e) override {
    // The keyboard focus as the window layer keeps it. Leaving the window keeps it; moving to
    // another control reports the loss first, then the gain.
    if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) {
      const auto reason = static_cast<QFocusEvent*>(e)->reason();
      if (e->type() == QEvent::FocusIn)
        gHooks->userFocus(dialog_, IdOf(o));
      else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        gHooks->userFocus(dialog_, 0);
    }
    // Mouse state as the dialog sees it, from whichever control has the mouse.
    if (e->type() == QEvent::MouseMove || e->type() == QEvent::MouseButtonPress ||
        e->type() == QEvent::MouseButtonRelease) {
      auto* m = static_cast<QMouseEvent*>(e);
      auto* w = static_cast<QWidget*>(o);
      mousePos = w->mapTo(this, m->position().toPoint());
      mouseLeft = (m->buttons() & Qt::LeftButton) != 0;
    }
    return QDialog::eventFilter(o, e);
  }

 private:
  void Mouse(uint32_t message, QMouseEvent* e) {
    mousePos = e->position().toPoint();
    mouseLeft = (e->buttons() & Qt::LeftButton) != 0;
    if (message != kMsgMouseMove && e->button() != Qt::LeftButton) return;
    gHooks->send(dialog_, message, mouseLeft ? kMouseLeft : 0, MakePoint(mousePos.x(), mousePos.y()));
  }

  void Scroll(WindowHandle bar, QScrollBar* b, int action) {
    uint32_t code;
    uint32_t pos = 0;
    switch (action) {
      case QAbstractSlider::SliderSingleStepSub: code = kScrollLineLeft; break;
      case QAbstractSlider::SliderSingleStepAdd: code = kScrollLineRight; break;
      case QAbstractSlider::SliderPageStepSub: code = kScrollPageLeft; break;
      case QAbstractSlider::SliderPageStepAdd: code = kScrollPageRight; break;
      case QAbstractSlider::SliderToMinimum: code = kScrollLeft; break;
      case QAbstractSlider::SliderToMaximum: code = kScrollRight; break;
      case QAbstractSlider::SliderMove:
        code = kScrollThumbTrack;
        pos = uint32_t(b->sliderPosition());
        break;
      default: return;
    }
    gHooks->send(dialog_, kMsgHScroll, MakeWParam(code, pos), reinterpret_cast<intptr_t>(bar));
    if (code != kScrollThumbTrack)
      gHooks->send(dialog_, kMsgHScroll, MakeWParam(kScrollEnd, 0), reinterpret_cast<intptr_t>(bar));
  }

  QWidget* Make(const ControlState& s) {
    const WindowHandle d = dialog_;
    const int32_t id = s.id;
    switch (s.kind) {
      case kControlPushButton:
      case kControlDefaultButton: {
        auto* b = new QPushButton(Utf8(s.text), this);
        b->setAutoDefault(false);
        b->setDefault(s.kind == kControlDefaultButton);
        connect(b, &QPushButton::clicked, this, [d, id] { gHooks->userClick(d, id); });
        return b;
      }
      case kControlRadioButton: {
        auto* b = new QRadioButton(Utf8(s.text), this);
        b->setAutoExclusive(false);  // the window layer keeps the group's checks
        connect(b, &QRadioButton::clicked, this, [d, id] { gHooks->userClick(d, id); });
        return b;
      }
      case kControlCheckBox: {
        auto* b = new QCheckBox(Utf8(s.text), this);
        connect(b, &QCheckBox::clicked, this, [this, d, id] {
          gHooks->userClick(d, id);
          Sync();  // not automatic: the dialog decides the check
        });
        return b;
      }
      case kControlEdit: {
        auto* e = new QLineEdit(Utf8(s.text), this);
        e->setFrame((s.style & kStyleBorder) != 0);
        e->setTextMargins(1, 0, 1, 0);
        connect(e, &QLineEdit::textEdited, this,
                [d, id](const QString& t) { gHooks->userEditText(d, id, t.toUtf8().constData()); });
        return e;
      }
      case kControlScrollBar: {
        auto* b = new QScrollBar(Qt::Horizontal, this);
        b->setSingleStep(1);
        b->setPageStep(10);
        const WindowHandle bar = s.handle;
        connect(b, &QScrollBar::actionTriggered, this, [this, bar, b](int a) { Scroll(bar, b, a); });
        connect(b, &QScrollBar::sliderReleased, this, [this, bar, b] {
          gHooks->send(dialog_, kMsgHScroll, MakeWParam(kScrollThumbPosition, uint32_t(b->sliderPosition())),
                       reinterpret_cast<intptr_t>(bar));
          gHooks->send(dialog_, kMsgHScroll, MakeWParam(kScrollEnd, 0), reinterpret_cast<intptr_t>(bar));
        });
        return b;
      }
      case kControlText: {
        auto* l = new QLabel(Utf8(s.text), this);
        Qt::Alignment a = Qt::AlignTop;
        a |= (s.style & kStyleCentre) ? Qt::AlignHCenter
             : (s.style & kStyleRight) ? Qt::AlignRight
                                       : Qt::AlignLeft;
        l->setAlignment(a);
        l->setTextFormat(Qt::PlainText);
        return l;
      }
      case kControlBitmap: {
        auto* l = new ClickLabel(this, d, (s.style & kStyleNotify) ? id : 0);
        const QPixmap pm = Picture(s.bitmapId);
        l->setPixmap(pm);
        // A bitmap static takes the size of its picture.
        l->resize(pm.size());
        l->setMinimumSize(pm.size());
        return l;
      }
      case kControlOwnerDrawn:
        return new OwnerArea(this, d, id, (s.style & kStyleNotify) != 0);
      default:
        return nullptr;  // frames are painted by the dialog itself
    }
  }

  WindowHandle dialog_;
  std::vector<ControlWidget> controls_;
};

// ---- the backend's functions ----

// The threads Qt starts (the X connection's reader, the D-Bus connection's) inherit the mask
// of the thread that starts them: while this holds every signal, the caller's handlers run in
// the caller's own thread.
class SignalsHeldForQtThreads {
 public:
  SignalsHeldForQtThreads() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~SignalsHeldForQtThreads() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeldForQtThreads(const SignalsHeldForQtThreads&) = delete;
  SignalsHeldForQtThreads& operator=(const SignalsHeldForQtThreads&) = delete;

 private:
  sigset_t old_;
};

bool Open(const WindowCoreHooks* hooks) {
  if (!hooks || hooks->version != kWindowBackendVersion) return false;
  gHooks = hooks;
  if (QCoreApplication::instance()) return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  // Without a display Qt would end the process; a dialog then cannot be created.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const bool hasPlatform = platform && *platform;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!hasPlatform && !(x && *x) && !(wayland && *wayland)) return false;
  static int argc = 1;
  static char name[] = "quellix";
  static char* argv[] = {name, nullptr};
  SignalsHeldForQtThreads held;
  gOwnApp = new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return true;
}

void* CreateView(WindowHandle dialog, void* /*owner*/, int32_t w, int32_t h) {
  SignalsHeldForQtThreads held;  // showing the first window starts the D-Bus connection's thread
  auto* v = new DialogView(dialog, w, h);
  v->show();
  v->raise();
  v->activateWindow();
  return v;
}

void DestroyView(void* view) { delete static_cast<DialogView*>(view); }
void SyncControls(void* view) { static_cast<DialogView*>(view)->Sync(); }
void CanvasChanged(void* view, WinRect a) {
  static_cast<DialogView*>(view)->CanvasChanged(QRect(a.left, a.top, a.right - a.left, a.bottom - a.top));
}
void ProcessEvents(bool block) {
  // A wait ends at least every tenth of a second, so that the modal loop sees a request to
  // cancel that a signal handler made (it may not call Qt).
  static QTimer* wake = nullptr;
  if (block && !wake) {
    wake = new QTimer;
    wake->start(100);
  }
  QCoreApplication::processEvents(block ? QEventLoop::WaitForMoreEvents : QEventLoop::AllEvents);
}
void MouseState(void* view, int32_t* x, int32_t* y, bool* left) {
  const auto* v = static_cast<const DialogView*>(view);
  *x = v ? v->mousePos.x() : 0;
  *y = v ? v->mousePos.y() : 0;
  *left = v && v->mouseLeft;
}
bool CtrlDown() {
  return (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0;
}
void SetCursor(void* view, int32_t shape) {
  if (!view) return;
  auto* v = static_cast<DialogView*>(view);
  if (shape == v->cursorShape) return;
  v->cursorShape = shape;
  if (shape == kCursorHand) {
    PictureData p{};
    if (gHooks->picture(kCursorHand, &p)) {
      QImage img(reinterpret_cast<const uchar*>(p.pixels), p.width, p.height, p.width * 4,
                 QImage::Format_ARGB32);
      v->setCursor(QCursor(QPixmap::fromImage(img.copy()), p.hotX, p.hotY));
      return;
    }
  }
  v->unsetCursor();
}
void Screen(ScreenMetrics* m) {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return;
  const QRect g = s->geometry(), a = s->availableGeometry();
  m->width = g.width();
  m->height = g.height();
  m->workArea = {a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
  m->dpiX = int32_t(s->logicalDotsPerInchX() + 0.5);
  m->dpiY = int32_t(s->logicalDotsPerInchY() + 0.5);
}
WinRect WindowRect(void* view) {
  const QRect r = static_cast<DialogView*>(view)->frameGeometry();
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}
void BringToFront(void* view, int32_t x, int32_t y) {
  auto* v = static_cast<DialogView*>(view);
  v->move(x, y);
  v->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  v->show();
  v->raise();
  v->activateWindow();
}
void SetFocus(void* view, int32_t id) {
  auto* v = static_cast<DialogView*>(view);
  if (QWidget* w = v->Control(id)) {
    w->setFocus(Qt::OtherFocusReason);
  } else if (id == 0) {
    // The window itself holds the focus, so that activating it gives none to a control.
    if (QWidget* f = v->focusWidget(); f && f != v) f->clearFocus();
    v->setFocus(Qt::OtherFocusReason);
  }
}
// The custom colours of the chooser, kept in the caller's array only. Qt's own custom colours
// are saved to the user's configuration once set, so the dialog's well and its add button are
// replaced by these.
class CustomColours : public QWidget {
 public:
  CustomColours(QColorDialog* chooser, uint32_t custom[16]) : QWidget(chooser), chooser_(chooser), custom_(custom) {
    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    for (int i = 0; i < 16; ++i) {
      auto* b = new QPushButton(this);
      b->setObjectName(QStringLiteral("custom%1").arg(i));
      b->setFixedSize(28, 20);
      b->setFocusPolicy(Qt::TabFocus);
      connect(b, &QPushButton::clicked, this, [this, i] {
        selected_ = i;
        chooser_->setCurrentColor(QColor::fromRgb(custom_[i] & 0xFFFFFFu));
        Show();
      });
      grid->addWidget(b, i / 8, i % 8);
      swatches_[i] = b;
    }
    auto* add = new QPushButton(QColorDialog::tr("&Add to Custom Colors"), this);
    add->setObjectName(QStringLiteral("addCustom"));
    connect(add, &QPushButton::clicked, this, [this] {
      custom_[selected_] = chooser_->currentColor().rgb() & 0xFFFFFFu;
      selected_ = (selected_ + 1) % 16;
      Show();
    });
    auto* label = new QLabel(QColorDialog::tr("&Custom colors"), this);
    label->setBuddy(swatches_[0]);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(label);
    column->addLayout(grid);
    column->addWidget(add);
    Show();
  }

  // Takes the place of the dialog's own well; false when the dialog is not laid out as known,
  // and the chooser must then not be shown.
  bool Replace() {
    QPushButton* qtAdd = nullptr;
    QLabel* qtLabel = nullptr;
    for (QPushButton* b : chooser_->findChildren<QPushButton*>())
      if (b->parent() == chooser_ && b->text() == QColorDialog::tr("&Add to Custom Colors")) qtAdd = b;
    for (QLabel* l : chooser_->findChildren<QLabel*>())
      if (l->parent() == chooser_ && l->text() == QColorDialog::tr("&Custom colors")) qtLabel = l;
    QWidget* qtWell = qtLabel ? qtLabel->buddy() : nullptr;
    if (!qtAdd || !qtWell) return false;
    for (QBoxLayout* box : chooser_->findChildren<QBoxLayout*>()) {
      const int at = box->indexOf(qtLabel);
      if (at < 0 || box->indexOf(qtAdd) < 0) continue;
      for (QWidget* w : {static_cast<QWidget*>(qtLabel), qtWell, static_cast<QWidget*>(qtAdd)}) {
        box->removeWidget(w);
        w->hide();
        w->setEnabled(false);
      }
      box->insertWidget(at, this);
      return true;
    }
    return false;
  }

 private:
  void Show() {
    for (int i = 0; i < 16; ++i)
      swatches_[i]->setStyleSheet(QStringLiteral("background-color: %1; border: %2px solid %3;")
                                      .arg(QColor::fromRgb(custom_[i] & 0xFFFFFFu).name())
                                      .arg(i == selected_ ? 2 : 1)
                                      .arg(i == selected_ ? QStringLiteral("black") : QStringLiteral("gray")));
  }

  QColorDialog* chooser_;
  uint32_t* custom_;
  QPushButton* swatches_[16] = {};
  int selected_ = 0;
};

bool ChooseColourDialog(uint32_t* rgb, uint32_t custom[16]) {
  QColorDialog chooser;
  chooser.setOption(QColorDialog::DontUseNativeDialog, true);
  chooser.setCurrentColor(QColor::fromRgb(*rgb & 0xFFFFFFu));
  auto* own = new CustomColours(&chooser, custom);
  if (!own->Replace()) return false;
  if (chooser.exec() != QDialog::Accepted) return false;
  *rgb = chooser.selectedColor().rgb() & 0xFFFFFFu;
  return true;
}
void ShowMessage(const char* caption, const char* text) {
  QMessageBox box(QMessageBox::Warning, Utf8(caption), Utf8(text), QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  {
    SignalsHeldForQtThreads held;  // it may be the first window shown
    box.show();
  }
  box.exec();
}
bool FindProgram(const char* document, char* program, int32_t room) {
  if (!QFileInfo::exists(Utf8(document))) return false;
  const QByteArray p = QStandardPaths::findExecutable(QStringLiteral("xdg-open")).toUtf8();
  if (p.isEmpty() || p.size() >= room) return false;
  std::memcpy(program, p.constData(), size_t(p.size()) + 1);
  return true;
}
void RunProgram(const char* program, const char* parameters) {
  // The parameters name the page for a viewer that takes it; a desktop opener takes only the
  // document, which is the last quoted argument.
  const QString params = Utf8(parameters);
  const int end = params.lastIndexOf('"');
  const int start = end > 0 ? params.lastIndexOf('"', end - 1) : -1;
  const QString document = start >= 0 ? params.mid(start + 1, end - start - 1) : params;
  QProcess::startDetached(Utf8(program), {document});
}

const WindowBackend kQt = {kWindowBackendVersion, Open, CreateView, DestroyView, SyncControls,
                           CanvasChanged, ProcessEvents, MouseState, CtrlDown, SetCursor, Screen,
                           WindowRect, BringToFront, SetFocus, ChooseColourDialog, ShowMessage,
                           FindProgram, RunProgram};

}  // namespace

extern "C" Q_DECL_EXPORT const WindowBackend* QuellixWindowBackend() { return &kQt; }
