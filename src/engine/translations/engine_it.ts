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
        <source>%1: the table %2 named by the validity file (.VAL) is missing or does not have the fields it names</source>
        <translation>%1: la tabella %2 indicata dal file di validità (.VAL) manca o non ha i campi che nomina</translation>
    </message>
    <message>
        <source>%1: the validity file of the linked table %2 cannot be read: %3</source>
        <translation>%1: il file di validità della tabella collegata %2 non si può leggere: %3</translation>
    </message>
    <message>
        <source>%1: cannot add a record: %2</source>
        <translation>%1: impossibile aggiungere un record: %2</translation>
    </message>
    <message>
        <source>%1: cannot change a record: %2</source>
        <translation>%1: impossibile modificare un record: %2</translation>
    </message>
    <message>
        <source>%1: cannot delete records: %2</source>
        <translation>%1: impossibile eliminare i record: %2</translation>
    </message>
    <message>
        <source>%1: nothing was changed: the validity file (.VAL) cannot be written (%2)</source>
        <translation>%1: nulla è stato modificato: il file di validità (.VAL) non si può scrivere (%2)</translation>
    </message>
    <message>
        <source>%1: the key cannot be placed under sort order &apos;%2&apos;, the change is refused: %3</source>
        <translation>%1: la chiave non si può collocare secondo l&apos;ordinamento &apos;%2&apos;, la modifica è rifiutata: %3</translation>
    </message>
</context>
</TS>
