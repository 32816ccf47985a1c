#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

// A small XML document model for the settings file. It keeps everything a file holds that the tool does not know
// (other elements, attributes, comments, processing instructions, a document type) in its place, so a file that
// was read is written back with that content unchanged; only the layout (indentation and line ends) is the
// writer's own.
class TXmlNode final
{
public:
    enum class Kind { Element, Text, CData, Comment, ProcessingInstruction, DocumentType, EntityReference };

    struct Attribute
    {
        QString name;
        QString value;
    };

    explicit TXmlNode(Kind kind, QString nameOrText = {});

    Kind kind() const { return m_kind; }
    // Element: the qualified name; processing instruction: the target.
    QString name() const { return m_name; }
    // Text, CDATA, comment: the text; processing instruction: its data; document type: the whole declaration;
    // entity reference: the entity's name.
    QString data() const { return m_data; }
    void setData(const QString &data) { m_data = data; }

    QList<Attribute> &attributes() { return m_attributes; }
    const QList<Attribute> &attributes() const { return m_attributes; }

    const std::vector<std::unique_ptr<TXmlNode>> &children() const { return m_children; }
    TXmlNode *appendChild(std::unique_ptr<TXmlNode> child);

    // The first child element of that name, or null.
    TXmlNode *firstChildElement(const QString &name) const;
    bool hasChildElements() const;

    // Element: the text of its text and CDATA children joined.
    QString text() const;
    // Element: replaces all children by one text (none when empty).
    void setText(const QString &text);

private:
    Kind m_kind;
    QString m_name;
    QString m_data;
    QList<Attribute> m_attributes;
    std::vector<std::unique_ptr<TXmlNode>> m_children;
};

class TSettingsDocument final
{
public:
    // The declaration of a new file.
    static constexpr const char *NewDeclaration = R"(<?xml version="1.0" encoding="iso-8859-1"?>)";

    enum class Encoding { Windows1252, Utf8 };

    // A new document: the new-file declaration and no content.
    TSettingsDocument();

    TSettingsDocument(TSettingsDocument &&) noexcept = default;
    TSettingsDocument &operator=(TSettingsDocument &&) noexcept = default;
    TSettingsDocument(const TSettingsDocument &) = delete;
    TSettingsDocument &operator=(const TSettingsDocument &) = delete;

    // Parses a file's bytes. Nothing when they are not well-formed XML or name an encoding other than UTF-8 or a
    // Western single-byte one (iso-8859-1, windows-1252, us-ascii: all read as Windows-1252).
    static std::optional<TSettingsDocument> parse(QByteArrayView bytes, QString *error = nullptr);

    // The document in the file layout: the declaration on the first line, two spaces of indentation per level, CR
    // LF after every line, one element with only text on one line, an empty element as <X/>. Bytes in the
    // declared encoding; in Windows-1252 a character the code page cannot hold is written as a character
    // reference, and a document whose names hold such a character is written in UTF-8 (declared so).
    QByteArray serialize() const;

    QString declaration() const { return m_declaration; }
    Encoding encoding() const { return m_encoding; }

    // The root element, null in a new document.
    TXmlNode *root() const { return m_root; }
    // Makes the root element when there is none.
    TXmlNode *ensureRoot(const QString &name);

    const std::vector<std::unique_ptr<TXmlNode>> &topLevel() const { return m_topLevel; }

private:
    QString m_declaration;
    Encoding m_encoding = Encoding::Windows1252;
    bool m_utf8Bom = false;
    std::vector<std::unique_ptr<TXmlNode>> m_topLevel; // comments, PIs, doctype and the root, in file order
    TXmlNode *m_root = nullptr;
};
