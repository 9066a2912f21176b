/*
 * Keeps the editor's characters exactly as entered. InsertRawText is where text comes in: CR LF
 * and CR become LF, ordinary runs get a plain format, and each paragraph separator is stored as a
 * line separator whose format carries kParagraphMark. RawText reverses this by walking blocks and
 * fragments, writing LF between blocks and restoring the marked separators. Typing or committing a
 * separator, pasting text and copying all go through this pair.
 */
#include "data_edit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// A paragraph separator can't stay in a document's text: the document turns
// it into a paragraph break like any line break. It is kept as a line
// separator (which shows the same way) carrying this mark.
constexpr int kParagraphMark = QTextFormat::UserProperty + 1;

// Only text holding one of the two separators bypasses the base class's key and input method
// handling.
bool HasSeparatorCharacter(const QString& text) {
    return text.contains(QChar::LineSeparator) || text.contains(QChar::ParagraphSeparator);
}

}  // namespace

void DataEdit::SetRawText(const QString& text) {
    clear();
    InsertRawText(text);
    moveCursor(QTextCursor::Start);
}

void DataEdit::InsertRawText(const QString& text) {
    QString normalized = text;
    // CR LF is replaced first, so "a\r\nb" gives one LF, not two.
    normalized.replace("\r\n", "\n").replace('\r', '\n');
    QTextCharFormat plain;
    QTextCharFormat marked;
    marked.setProperty(kParagraphMark, true);

    // This is the widget's own cursor, so a selection is replaced, and the edit block makes the
    // whole insert a single undo step.
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    QString run;
    for (const QChar c : normalized) {
        if (c != QChar::ParagraphSeparator) {
            run += c;
            continue;
        }
        // For "A", U+2029, "B": "A" goes in plain, then a marked U+2028, and "B" after the loop.
        cursor.insertText(run, plain);
        run.clear();
        cursor.insertText(QString(QChar::LineSeparator), marked);
    }
    // A run holds line separators as they are, and LF as paragraph breaks.
    cursor.insertText(run, plain);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

QString DataEdit::RawText(int from, int to) const {
    QString out;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin()) {
            const int separator = block.position() - 1;
            // The break between two blocks sits at block.position() - 1 and is written only when
            // it falls inside [from, to).
            if (separator >= from && (to < 0 || separator < to)) out += '\n';
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QString text = fragment.text();
            const int start = fragment.position();
            // Clips the fragment to the range: a fragment "ABCDE" at position 10, with from 12 and
            // to 14, gives first 2, end 14 and the text "CD".
            const int first = std::max(from - start, 0);
            const int end = to < 0 ? start + static_cast<int>(text.size()) : std::min<int>(to, start + text.size());
            if (end - start <= first) continue;
            text = text.mid(first, end - start - first);
            if (fragment.charFormat().boolProperty(kParagraphMark)) {
                text.replace(QChar::LineSeparator, QChar::ParagraphSeparator);
            }
            out += text;
        }
    }
    return out;
}

void DataEdit::keyPressEvent(QKeyEvent* event) {
    if (HasSeparatorCharacter(event->text())) {
        InsertRawText(event->text());
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void DataEdit::inputMethodEvent(QInputMethodEvent* event) {
    if (event->preeditString().isEmpty() && event->replacementLength() == 0 &&
        HasSeparatorCharacter(event->commitString())) {
        InsertRawText(event->commitString());
        event->accept();
        return;
    }
    QPlainTextEdit::inputMethodEvent(event);
}

// Every text paste or drop goes through InsertRawText, so CR LF is normalized even when no
// separator is present.
void DataEdit::insertFromMimeData(const QMimeData* source) {
    if (source != nullptr && source->hasText()) {
        InsertRawText(source->text());
        return;
    }
    QPlainTextEdit::insertFromMimeData(source);
}

QMimeData* DataEdit::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    data->setText(RawText(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}
