// The Data field: a plain text editor that gives back exactly the characters
// typed, pasted or set. Qt's plain text export turns a no-break space into a
// space and a line or paragraph separator into a line break, and its document
// keeps a paragraph separator only as a paragraph break; here every one of
// them stays the character it was, so the hex entry sees it as a byte with no
// hex value instead of a separator it removes.
#pragma once

#include <QPlainTextEdit>

class DataEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit DataEdit(QWidget* parent = nullptr) : QPlainTextEdit(parent) {}

    // The text with LF between lines and every other character as entered.
    QString RawText() const { return RawText(0, -1); }
    // Replaces the text; CR LF, CR and LF are line breaks.
    void SetRawText(const QString& text);
    // Inserts at the cursor, as typing or pasting does.
    void InsertRawText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    // The characters from position from up to to (-1: the end).
    QString RawText(int from, int to) const;
};
