<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
<context>
    <name>DbEngine</name>
    <message>
        <source>%1: file not found</source>
        <translation>%1: file non trovato</translation>
    </message>
    <message>
        <source>%1: is a directory, not a table</source>
        <translation>%1: è una cartella, non una tabella</translation>
    </message>
    <message>
        <source>%1: the table is password-protected (encrypted); it cannot be read without its password</source>
        <translation>%1: la tabella è protetta da password (cifrata); non si può leggere senza la sua password</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: file danneggiato: %2</translation>
    </message>
    <message>
        <source>%1: insert refused: %2</source>
        <translation>%1: inserimento rifiutato: %2</translation>
    </message>
    <message>
        <source>%1: delete refused: %2</source>
        <translation>%1: cancellazione rifiutata: %2</translation>
    </message>
    <message>
        <source>%1: field %2 cannot be edited: %3</source>
        <translation>%1: il campo %2 non si può modificare: %3</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid integer value</source>
        <translation>&apos;%1&apos; non è un numero intero valido</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid floating point value</source>
        <translation>&apos;%1&apos; non è un numero valido</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid boolean value</source>
        <translation>&apos;%1&apos; non è un valore logico valido (Sì o No)</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid date value</source>
        <translation>&apos;%1&apos; non è una data valida</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid time value</source>
        <translation>&apos;%1&apos; non è un&apos;ora valida</translation>
    </message>
    <message>
        <source>&apos;%1&apos; is not a valid date and time value</source>
        <translation>&apos;%1&apos; non è una data e ora valida</translation>
    </message>
    <message>
        <source>Field &apos;%1&apos; cannot be set from text</source>
        <translation>Il campo &apos;%1&apos; non si può impostare da un testo</translation>
    </message>
    <message>
        <source>%1: recall refused: %2</source>
        <translation>%1: ripristino rifiutato: %2</translation>
    </message>
    <message>
        <source>%1: record %2 is not deleted; nothing recalled</source>
        <translation>%1: il record %2 non è cancellato; nulla ripristinato</translation>
    </message>
    <message>
        <source>%1: only a dBASE-family table keeps deleted records to recall</source>
        <translation>%1: solo una tabella della famiglia dBASE conserva i record cancellati da ripristinare</translation>
    </message>
</context>
</TS>
