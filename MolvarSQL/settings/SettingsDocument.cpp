/*
 * Turns the bytes of a settings file into a tree of nodes and the tree back into bytes. parse()
 * takes off a byte-order mark, settles the encoding from the declaration, decodes the text and
 * builds the tree from the stream reader's events, with a stack of the open elements. serialize()
 * settles the output encoding before it writes, because the Writer escapes differently for a
 * single-byte file, and turns the finished text into bytes last. The top-level list owns the
 * nodes; the root is a plain pointer to one of them.
 */
#include "SettingsDocument.h"

#include "Windows1252.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

// Compares exactly, as the next test does: parse() lowers the name before it asks.
bool isUtf8Name(const QString &name)
{
    return name == u"utf-8" || name == u"utf8";
}

// ISO-8859-1 can be read as Windows-1252 because the two differ only in 0x80 to 0x9F, where the
// former has control characters.
bool isWesternSingleByteName(const QString &name)
{
    static const QStringList names
        = {u"iso-8859-1"_qs, u"iso8859-1"_qs,    u"iso_8859-1"_qs, u"latin1"_qs,   u"latin-1"_qs,
           u"l1"_qs,         u"windows-1252"_qs, u"cp1252"_qs,     u"us-ascii"_qs, u"ascii"_qs};
    return names.contains(name);
}

// Characters that an XML 1.0 document may carry at all (a character reference to any other is not allowed).
bool isXmlChar(char32_t ch)
{
    // Leaves out the other control characters below 0x20, the surrogates D800 to DFFF, and FFFE
    // and FFFF.
    return ch == 0x9 || ch == 0xA || ch == 0xD || (ch >= 0x20 && ch <= 0xD7FF) || (ch >= 0xE000 && ch <= 0xFFFD)
        || (ch >= 0x10000 && ch <= 0x10FFFF);
}

bool fitsCodePage(const QString &text)
{
    // Goes by code point, so a surrogate pair is tested as the one character it stands for.
    for (const char32_t ch : text.toUcs4()) {
        if (!isWindows1252(ch))
            return false;
    }
    return true;
}

// Only XML's own four whitespace characters count. A no-break space is content, and an empty text
// passes.
bool isWhitespaceOnly(const QString &text)
{
    for (const QChar c : text) {
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n')
            return false;
    }
    return true;
}

} // namespace

// ---- TXmlNode --------------------------------------------------------------------------------------------------

TXmlNode::TXmlNode(Kind kind, QString nameOrText)
    : m_kind(kind)
{
    // An instruction gets only its target here; its data follows through setData().
    if (kind == Kind::Element || kind == Kind::ProcessingInstruction || kind == Kind::EntityReference)
        m_name = std::move(nameOrText);
    else
        m_data = std::move(nameOrText);
    // The name is in both fields, since the writer takes an entity reference from data().
    if (kind == Kind::EntityReference)
        m_data = m_name;
}

// Takes ownership. The returned pointer stays valid while more children are added: a growing
// vector moves the owning pointers, not the nodes. The stack in parse() depends on this.
TXmlNode *TXmlNode::appendChild(std::unique_ptr<TXmlNode> child)
{
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

// Looks at direct children only and compares case-sensitively; of several with the same name the
// first one counts.
TXmlNode *TXmlNode::firstChildElement(const QString &name) const
{
    for (const auto &child : m_children) {
        if (child->kind() == Kind::Element && child->name() == name)
            return child.get();
    }
    return nullptr;
}

bool TXmlNode::hasChildElements() const
{
    for (const auto &child : m_children) {
        if (child->kind() == Kind::Element)
            return true;
    }
    return false;
}

// Goes one level deep and skips entity references: for "a<b>c</b>d" the result is "ad".
QString TXmlNode::text() const
{
    QString out;
    for (const auto &child : m_children) {
        if (child->kind() == Kind::Text || child->kind() == Kind::CData)
            out += child->data();
    }
    return out;
}

// Nested elements and comments go too, so pointers to former children are invalid afterwards. The
// attributes stay.
void TXmlNode::setText(const QString &text)
{
    m_children.clear();
    if (!text.isEmpty())
        appendChild(std::make_unique<TXmlNode>(Kind::Text, text));
}

// ---- parsing ---------------------------------------------------------------------------------------------------

TSettingsDocument::TSettingsDocument()
    : m_declaration(QString::fromLatin1(NewDeclaration))
{ }

// An existing root is returned whatever it is called; the name serves only for a new one.
TXmlNode *TSettingsDocument::ensureRoot(const QString &name)
{
    if (!m_root) {
        m_topLevel.push_back(std::make_unique<TXmlNode>(TXmlNode::Kind::Element, name));
        m_root = m_topLevel.back().get();
    }
    return m_root;
}

// The reason of a failure goes to the error text when there is one; a success leaves that text
// untouched.
std::optional<TSettingsDocument> TSettingsDocument::parse(QByteArrayView bytes, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<TSettingsDocument> {
        if (error)
            *error = why;
        return std::nullopt;
    };

    TSettingsDocument doc;
    // The mark is remembered for writing and cut off here, so that the test for "<?xml" below sees
    // the start of the document.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        doc.m_utf8Bom = true;
        bytes = bytes.sliced(3);
    } else if (bytes.startsWith("\xFE\xFF") || bytes.startsWith("\xFF\xFE")) {
        return fail(QStringLiteral("unsupported encoding (UTF-16)"));
    }

    // The declaration is kept exactly as the file has it; its encoding decides how the bytes are read and written.
    Encoding encoding = Encoding::Utf8; // XML's own default without a declaration
    bool hasDeclaration = false;
    // The whitespace test keeps an instruction such as "<?xml-stylesheet" from passing as the
    // declaration; the size test comes first because it guards the sixth byte.
    if (bytes.startsWith("<?xml") && bytes.size() > 5 && QChar::isSpace(uchar(bytes[5]))) {
        const qsizetype end = QByteArrayView(bytes).indexOf("?>");
        if (end < 0)
            return fail(QStringLiteral("unterminated XML declaration"));
        // Latin-1 gives every byte a character, so the declaration can be read before the encoding
        // is known.
        const QString declaration = QString::fromLatin1(bytes.first(end + 2));
        // The closing quote must equal the opening one, and the second group is the name:
        // encoding='UTF-8' gives UTF-8. A declaration without the attribute leaves the default,
        // UTF-8.
        static const QRegularExpression encodingAttr(QStringLiteral(R"(\sencoding\s*=\s*(["'])([^"']*)\1)"));
        const auto match = encodingAttr.match(declaration);
        if (match.hasMatch()) {
            const QString name = match.captured(2).toLower();
            if (isWesternSingleByteName(name))
                encoding = Encoding::Windows1252;
            else if (!isUtf8Name(name))
                return fail(QStringLiteral("unsupported encoding \"%1\"").arg(match.captured(2)));
        }
        doc.m_declaration = declaration;
        hasDeclaration = true;
    }

    QString text;
    if (encoding == Encoding::Utf8) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The conversion runs on the assignment to the string, so the error can be asked for only
        // after it. Being stateless, the decoder also reports a character cut off at the end of
        // the file.
        text = decoder.decode(bytes);
        if (decoder.hasError())
            return fail(QStringLiteral("bytes that are not UTF-8"));
    } else {
        text = fromWindows1252(bytes);
    }
    // A file without a declaration gets the one of a new file, and with it the tool's code page.
    doc.m_encoding = hasDeclaration ? encoding : Encoding::Windows1252;
    // The mark belonged to the UTF-8 that was read. Kept, it would return when serialize() has to
    // fall back to UTF-8.
    if (!hasDeclaration)
        doc.m_utf8Bom = false;

    QXmlStreamReader reader(text);
    // Prefixes stay part of the names and xmlns declarations arrive as ordinary attributes, so
    // both are written back like any other.
    reader.setNamespaceProcessing(false);
    // The path from the root to the innermost open element, which the next node goes into. The
    // pointers own nothing; an empty stack means the top level.
    std::vector<TXmlNode *> open;
    auto add = [&](std::unique_ptr<TXmlNode> node) -> TXmlNode * {
        if (open.empty()) {
            doc.m_topLevel.push_back(std::move(node));
            return doc.m_topLevel.back().get();
        }
        return open.back()->appendChild(std::move(node));
    };

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            auto node = std::make_unique<TXmlNode>(TXmlNode::Kind::Element, reader.qualifiedName().toString());
            for (const auto &attr : reader.attributes()) {
                // A default comes from the document type, not from the element; writing it out
                // would add content that the file did not have.
                if (!attr.isDefault())
                    node->attributes().append({attr.qualifiedName().toString(), attr.value().toString()});
            }
            TXmlNode *added = add(std::move(node));
            // Must be asked before the push below: only the root starts while nothing is open.
            if (open.empty())
                doc.m_root = added;
            open.push_back(added);
            break;
        }
        case QXmlStreamReader::EndElement:
            // The reader reports an end only for an element it has started, so the stack is not
            // empty here.
            open.pop_back();
            break;
        case QXmlStreamReader::Characters: {
            if (open.empty())
                break; // whitespace between top-level items
            const auto kind = reader.isCDATA() ? TXmlNode::Kind::CData : TXmlNode::Kind::Text;
            TXmlNode *parent = open.back();
            const auto &siblings = parent->children();
            // One run of text can arrive in several pieces, which are joined into one node. CDATA
            // stays a node of its own so that it is written as CDATA again.
            if (kind == TXmlNode::Kind::Text && !siblings.empty() && siblings.back()->kind() == kind)
                siblings.back()->setData(siblings.back()->data() + reader.text().toString());
            else
                parent->appendChild(std::make_unique<TXmlNode>(kind, reader.text().toString()));
            break;
        }
        case QXmlStreamReader::Comment:
            add(std::make_unique<TXmlNode>(TXmlNode::Kind::Comment, reader.text().toString()));
            break;
        case QXmlStreamReader::ProcessingInstruction: {
            auto node = std::make_unique<TXmlNode>(TXmlNode::Kind::ProcessingInstruction,
                                                   reader.processingInstructionTarget().toString());
            node->setData(reader.processingInstructionData().toString());
            add(std::move(node));
            break;
        }
        case QXmlStreamReader::DTD:
            add(std::make_unique<TXmlNode>(TXmlNode::Kind::DocumentType, reader.text().toString().trimmed()));
            break;
        case QXmlStreamReader::EntityReference:
            // An entity the reader cannot resolve is kept as a reference instead of being lost.
            add(std::make_unique<TXmlNode>(TXmlNode::Kind::EntityReference, reader.name().toString()));
            break;
        // The start of the document needs nothing, as the declaration was taken from the bytes.
        // After an error atEnd() is true, so the loop stops and the test below reports it.
        default:
            break;
        }
    }
    if (reader.hasError())
        return fail(QStringLiteral("line %1, column %2: %3")
                        .arg(reader.lineNumber())
                        .arg(reader.columnNumber())
                        .arg(reader.errorString()));
    if (!doc.m_root)
        return fail(QStringLiteral("no root element"));
    // Moving the document out leaves the nodes where they are on the heap, so the root pointer
    // stays right.
    return doc;
}

// ---- writing ---------------------------------------------------------------------------------------------------

namespace {

// Builds the whole output as one string. node() and element() decide on lines and indentation;
// inlineNode() gives a node's markup without any layout, for content in which an added blank would
// change a value.
class Writer
{
public:
    explicit Writer(TSettingsDocument::Encoding encoding)
        : m_singleByte(encoding == TSettingsDocument::Encoding::Windows1252)
    { }

    void line(int level, const QString &content)
    {
        m_out += QString(level * 2, u' ');
        m_out += content;
        m_out += QStringLiteral("\r\n");
    }

    void node(const TXmlNode &n, int level)
    {
        using K = TXmlNode::Kind;
        switch (n.kind()) {
        case K::Element:
            element(n, level);
            break;
        case K::Text:
        case K::CData:
        case K::EntityReference:
            break; // only inside elements, see element()
        default:
            line(level, inlineNode(n));
            break;
        }
    }

    QString result() const { return m_out; }

private:
    // An element is spread over lines only when it has structure and no real text. "<A>hi<B/></A>"
    // stays on one line, since indentation would become part of its text. A value of blanks alone,
    // as in "<P>  </P>", has no structure and so keeps its blanks.
    void element(const TXmlNode &n, int level)
    {
        using K = TXmlNode::Kind;
        bool structured = false; // child elements, comments or instructions
        bool textual = false; // text that is more than layout whitespace, CDATA or entities
        for (const auto &child : n.children()) {
            if (child->kind() == K::Text)
                textual = textual || !isWhitespaceOnly(child->data());
            else if (child->kind() == K::CData || child->kind() == K::EntityReference)
                textual = true;
            else
                structured = true;
        }
        if (!structured || textual) {
            // Text only, or text mixed with elements: one line, content exactly as it is.
            line(level, inlineNode(n));
            return;
        }
        line(level, startTag(n) + u'>');
        // Whitespace between the children is skipped by node() and replaced by fresh indentation,
        // so it does not pile up with each read and write.
        for (const auto &child : n.children())
            node(*child, level + 1);
        line(level, QStringLiteral("</") + n.name() + u'>');
    }

    QString startTag(const TXmlNode &n) const
    {
        QString tag = u'<' + n.name();
        // The value can stand in double quotes whatever it holds, because escape() turns a double
        // quote into a reference.
        for (const auto &attr : n.attributes())
            tag += u' ' + attr.name + QStringLiteral("=\"") + escape(attr.value, true) + u'"';
        return tag;
    }

    QString inlineNode(const TXmlNode &n) const
    {
        using K = TXmlNode::Kind;
        switch (n.kind()) {
        case K::Element: {
            QString content;
            for (const auto &child : n.children())
                content += inlineNode(*child);
            // Asks for the written content, not the children: a text of which escape() leaves
            // nothing also gives the short form.
            if (content.isEmpty())
                return startTag(n) + QStringLiteral("/>");
            return startTag(n) + u'>' + content + QStringLiteral("</") + n.name() + u'>';
        }
        case K::Text:
            return escape(n.data(), false);
        case K::CData:
            // A single-byte file cannot hold every character in a CDATA section (no references there): such a
            // section is written as text with references, which reads back as the same value.
            if (m_singleByte && !fitsCodePage(n.data()))
                return escape(n.data(), false);
            return QStringLiteral("<![CDATA[") + n.data() + QStringLiteral("]]>");
        case K::EntityReference:
            return u'&' + n.data() + u';';
        case K::Comment:
            return QStringLiteral("<!--") + markupText(n.data()) + QStringLiteral("-->");
        case K::ProcessingInstruction:
            return QStringLiteral("<?") + n.name() + (n.data().isEmpty() ? QString() : u' ' + markupText(n.data()))
                + QStringLiteral("?>");
        case K::DocumentType:
            return n.data();
        }
        return {};
    }

    // Comment and instruction text, where no reference is allowed: in a single-byte file a character the code page
    // cannot hold becomes a blank. (The code page's own "?" could close an instruction early: "?>".)
    QString markupText(const QString &text) const
    {
        if (!m_singleByte || fitsCodePage(text))
            return text;
        QString out;
        // By code point, so a character of two UTF-16 units becomes one blank, not two.
        for (const char32_t ch : text.toUcs4()) {
            if (isWindows1252(ch))
                out += QStringView(QChar::fromUcs4(ch));
            else
                out += u' ';
        }
        return out;
    }

    // In the switch, "continue" means the character has been dealt with, while "break" sends it on
    // to the two tests below.
    QString escape(const QString &text, bool attribute) const
    {
        QString out;
        out.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            char32_t ch = text[i].unicode();
            // Joins a pair into one character: D83D DE00 becomes U+1F600, in a single-byte file
            // "&#128512;". A surrogate on its own stays as it is and is dropped by isXmlChar().
            if (QChar::isHighSurrogate(ch) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                ch = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
                ++i;
            }
            switch (ch) {
            case '&':
                out += QStringLiteral("&amp;");
                continue;
            case '<':
                out += QStringLiteral("&lt;");
                continue;
            case '>':
                out += QStringLiteral("&gt;");
                continue;
            case '"':
                out += QStringLiteral("&quot;");
                continue;
            case '\'':
                out += QStringLiteral("&apos;");
                continue;
            case '\r':
            case '\n':
                // Written as references: a value stays on its line and is read back exactly.
                out += QStringLiteral("&#%1;").arg(uint(ch));
                continue;
            case '\t':
                // A reader turns a bare tab in an attribute into a blank, so it needs a reference
                // there; in element text it survives as it is.
                if (attribute) {
                    out += QStringLiteral("&#9;");
                    continue;
                }
                break;
            default:
                break;
            }
            if (!isXmlChar(ch))
                continue; // no XML document can carry it
            // For example U+03A9 is not in the code page and becomes "&#937;", whereas a UTF-8
            // file holds the character itself.
            if (m_singleByte && !isWindows1252(ch))
                out += QStringLiteral("&#%1;").arg(uint(ch));
            else
                out += QStringView(QChar::fromUcs4(ch)); // QString::fromUcs4 would drop a U+FEFF as a byte-order mark
        }
        return out;
    }

    // Decides only what is replaced by references or blanks; the text itself remains a QString
    // until serialize() encodes it.
    bool m_singleByte;
    QString m_out;
};

} // namespace

namespace {

// Names (of elements, attributes, instructions, entities) and the document type cannot use character references,
// so a single-byte file can only hold them when the code page has every character in them.
bool markupFitsCodePage(const TXmlNode &n)
{
    using K = TXmlNode::Kind;
    switch (n.kind()) {
    case K::Element:
        if (!fitsCodePage(n.name()))
            return false;
        // Only the names are tested, since escape() can write any value with references.
        for (const auto &attr : n.attributes()) {
            if (!fitsCodePage(attr.name))
                return false;
        }
        for (const auto &child : n.children()) {
            if (!markupFitsCodePage(*child))
                return false;
        }
        return true;
    // The data is left out on purpose: markupText() puts blanks in it where needed.
    case K::ProcessingInstruction:
        return fitsCodePage(n.name());
    case K::DocumentType:
    case K::EntityReference:
        return fitsCodePage(n.data());
    // Text and CDATA can fall back on references and comments on blanks, so they never force
    // UTF-8.
    default:
        return true;
    }
}

} // namespace

// Works on copies of the encoding and the declaration: a switch to UTF-8 holds for this output
// only, and the document keeps its own.
QByteArray TSettingsDocument::serialize() const
{
    Encoding encoding = m_encoding;
    QString declaration = m_declaration;
    if (encoding == Encoding::Windows1252) {
        const bool fits = std::all_of(m_topLevel.begin(), m_topLevel.end(),
                                      [](const auto &node) { return markupFitsCodePage(*node); });
        if (!fits) {
            // Written as "?" such a name would leave a file that no longer reads: the document goes out in UTF-8,
            // which every reader of the file accepts, with its declaration saying so.
            encoding = Encoding::Utf8;
            static const QRegularExpression encodingAttr(QStringLiteral(R"((\sencoding\s*=\s*(["']))([^"']*)\2)"));
            // The first group runs up to and including the opening quote and the second is that
            // quote, so only the name changes: encoding="iso-8859-1" becomes encoding="UTF-8".
            // There is a name to replace, because Windows-1252 is chosen only by a declaration
            // that names it or with the one of a new file.
            declaration.replace(encodingAttr, QStringLiteral("\\1UTF-8\\2"));
        }
    }
    Writer writer(encoding);
    // The declaration is not among the top-level nodes, so it is written separately and has to
    // come first.
    writer.line(0, declaration);
    for (const auto &node : m_topLevel)
        writer.node(*node, 0);
    const QString text = writer.result();
    // The mark goes out only with UTF-8 bytes; the single-byte form below leaves it off even if
    // the file had one.
    if (encoding == Encoding::Utf8)
        return (m_utf8Bom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
    return toWindows1252(text);
}
