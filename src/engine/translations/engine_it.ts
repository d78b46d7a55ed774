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
        <source>%1: the file is empty, not a dBASE table</source>
        <translation>%1: il file è vuoto, non è una tabella dBASE</translation>
    </message>
    <message>
        <source>%1: file too short for a dBASE table header (%2 bytes)</source>
        <translation>%1: file danneggiato: file troppo corto per l&apos;intestazione di una tabella dBASE (%2 byte)</translation>
    </message>
    <message>
        <source>%1: encrypted table (version byte %2), not supported</source>
        <translation>%1: tabella cifrata (byte di versione %2), non supportata</translation>
    </message>
    <message>
        <source>%1: HiPer-Six memo table (version byte 0xE5), not supported</source>
        <translation>%1: tabella con memo HiPer-Six (byte di versione 0xE5), non supportata</translation>
    </message>
    <message>
        <source>%1: not a dBASE table (unknown version byte %2)</source>
        <translation>%1: non è una tabella dBASE (byte di versione %2 sconosciuto)</translation>
    </message>
    <message>
        <source>%1: dBASE II table layout is not supported</source>
        <translation>%1: il formato delle tabelle dBASE II non è supportato</translation>
    </message>
    <message>
        <source>%1: file too short for a dBASE 7 header (%2 bytes)</source>
        <translation>%1: file danneggiato: file troppo corto per un&apos;intestazione dBASE 7 (%2 byte)</translation>
    </message>
    <message>
        <source>%1: header length %2 is too small</source>
        <translation>%1: file danneggiato: la lunghezza dell&apos;intestazione (%2) è troppo piccola</translation>
    </message>
    <message>
        <source>%1: header length %2 runs past the end of the file (%3 bytes)</source>
        <translation>%1: file danneggiato: la lunghezza dell&apos;intestazione (%2) va oltre la fine del file (%3 byte)</translation>
    </message>
    <message>
        <source>%1: record length is 0</source>
        <translation>%1: file danneggiato: la lunghezza del record è 0</translation>
    </message>
    <message>
        <source>%1: encrypted table, not supported</source>
        <translation>%1: tabella cifrata, non supportata</translation>
    </message>
    <message>
        <source>%1: no field descriptors before the header&apos;s end</source>
        <translation>%1: file danneggiato: nessuna descrizione di campo prima della fine dell&apos;intestazione</translation>
    </message>
    <message>
        <source>%1: field lengths add up to %2 bytes, more than the record length %3</source>
        <translation>%1: file danneggiato: le lunghezze dei campi sommano %2 byte, più della lunghezza del record (%3)</translation>
    </message>
    <message>
        <source>%1: field %2 has length 0</source>
        <translation>%1: file danneggiato: il campo %2 ha lunghezza 0</translation>
    </message>
    <message>
        <source>%1: field %2 has an unknown type &apos;%3&apos; (%4)</source>
        <translation>%1: file danneggiato: il campo %2 ha un tipo sconosciuto &apos;%3&apos; (%4)</translation>
    </message>
    <message>
        <source>%1: field %2 of type %3 has length %4, expected %5</source>
        <translation>%1: file danneggiato: il campo %2 di tipo %3 ha lunghezza %4, attesa %5</translation>
    </message>
    <message>
        <source>%1: field %2 of type %3 has length %4, expected 4 or 10</source>
        <translation>%1: file danneggiato: il campo %2 di tipo %3 ha lunghezza %4, attesa 4 o 10</translation>
    </message>
    <message>
        <source>%1: two _NullFlags fields</source>
        <translation>%1: file danneggiato: due campi _NullFlags</translation>
    </message>
    <message>
        <source>%1: _NullFlags field too short for its fields</source>
        <translation>%1: file danneggiato: il campo _NullFlags è troppo corto per i suoi campi</translation>
    </message>
    <message>
        <source>%1: field %2: the text is not valid UTF-8</source>
        <translation>%1: campo %2: il testo non è UTF-8 valido</translation>
    </message>
    <message>
        <source>%1: field %2: the character %3 (%4) has no place in code page %5, the table&apos;s</source>
        <translation>%1: campo %2: il carattere %3 (%4) non esiste nella code page %5 della tabella</translation>
    </message>
    <message>
        <source>%1: record %2, field %3: bad memo block number</source>
        <translation>%1: file danneggiato: record %2, campo %3: numero di blocco memo non valido</translation>
    </message>
    <message>
        <source>%1: record %2, field %3: memo block number out of range</source>
        <translation>%1: file danneggiato: record %2, campo %3: numero di blocco memo fuori dai limiti</translation>
    </message>
    <message>
        <source>%1: record %2, field %3: not a number: &quot;%4&quot;</source>
        <translation>%1: file danneggiato: record %2, campo %3: non è un numero: &quot;%4&quot;</translation>
    </message>
    <message>
        <source>%1: record %2, field %3: not a date: &quot;%4&quot;</source>
        <translation>%1: file danneggiato: record %2, campo %3: non è una data: &quot;%4&quot;</translation>
    </message>
    <message>
        <source>%1: record %2, field %3: timestamp out of range</source>
        <translation>%1: file danneggiato: record %2, campo %3: data e ora fuori dai limiti</translation>
    </message>
    <message>
        <source>%1: record %2, field %3: date-time out of range</source>
        <translation>%1: file danneggiato: record %2, campo %3: data e ora fuori dall&apos;intervallo ammesso</translation>
    </message>
    <message>
        <source>%1: field %2 is kept in the memo file</source>
        <translation>%1: il campo %2 è conservato nel file memo</translation>
    </message>
    <message>
        <source>%1: field %2: a value of this kind cannot be stored here</source>
        <translation>%1: campo %2: un valore di questo genere non si può memorizzare qui</translation>
    </message>
    <message>
        <source>%1: field %2: &quot;%3&quot; is not a number</source>
        <translation>%1: campo %2: &quot;%3&quot; non è un numero</translation>
    </message>
    <message>
        <source>%1: field %2: this field cannot be empty</source>
        <translation>%1: campo %2: questo campo non può essere vuoto</translation>
    </message>
    <message>
        <source>%1: field %2: the text is %3 bytes long, the field holds %4</source>
        <translation>%1: campo %2: il testo è lungo %3 byte, il campo ne contiene %4</translation>
    </message>
    <message>
        <source>%1: field %2: the text is longer than the field</source>
        <translation>%1: campo %2: il testo è più lungo del campo</translation>
    </message>
    <message>
        <source>%1: field %2: the number does not fit in %3 characters with %4 decimals</source>
        <translation>%1: campo %2: il numero non sta in %3 caratteri con %4 decimali</translation>
    </message>
    <message>
        <source>%1: field %2: not a valid date</source>
        <translation>%1: campo %2: data non valida</translation>
    </message>
    <message>
        <source>%1: field %2: not a whole number</source>
        <translation>%1: campo %2: non è un numero intero</translation>
    </message>
    <message>
        <source>%1: field %2: out of range</source>
        <translation>%1: campo %2: fuori dai limiti</translation>
    </message>
    <message>
        <source>%1: field %2: out of range for a 4-byte integer</source>
        <translation>%1: campo %2: fuori dai limiti di un intero di 4 byte</translation>
    </message>
    <message>
        <source>%1: field %2: out of range for currency</source>
        <translation>%1: campo %2: fuori dai limiti di un importo in valuta</translation>
    </message>
    <message>
        <source>%1: field %2: not a finite number</source>
        <translation>%1: campo %2: non è un numero finito</translation>
    </message>
    <message>
        <source>%1: field %2: not a valid date-time</source>
        <translation>%1: campo %2: data e ora non valide</translation>
    </message>
    <message>
        <source>%1: field %2: a dBASE III memo cannot hold the character 0x1A</source>
        <translation>%1: campo %2: un memo dBASE III non può contenere il carattere 0x1A</translation>
    </message>
    <message>
        <source>%1: field %2: memo too long</source>
        <translation>%1: campo %2: memo troppo lungo</translation>
    </message>
    <message>
        <source>%1: field %2: fields of this type cannot be written</source>
        <translation>%1: campo %2: i campi di questo tipo non si possono scrivere</translation>
    </message>
    <message>
        <source>%1: block %2 (%3): past the end of the memo file</source>
        <translation>%1: file danneggiato: blocco %2 (%3): oltre la fine del file memo</translation>
    </message>
    <message>
        <source>%1: block %2 (%3): block header cut short</source>
        <translation>%1: file danneggiato: blocco %2 (%3): intestazione del blocco troncata</translation>
    </message>
    <message>
        <source>%1: block %2 (%3): memo length %4 runs past the end of the file</source>
        <translation>%1: file danneggiato: blocco %2 (%3): la lunghezza del memo (%4) va oltre la fine del file</translation>
    </message>
    <message>
        <source>%1: block %2 (%3): not a dBASE IV memo block</source>
        <translation>%1: file danneggiato: blocco %2 (%3): non è un blocco memo dBASE IV</translation>
    </message>
    <message>
        <source>%1: block %2 (%3): no memo format</source>
        <translation>%1: file danneggiato: blocco %2 (%3): formato del memo sconosciuto</translation>
    </message>
    <message>
        <source>%1: the memo file is full</source>
        <translation>%1: il file memo è pieno</translation>
    </message>
    <message>
        <source>%1: memo block number too large</source>
        <translation>%1: numero di blocco memo troppo grande</translation>
    </message>
    <message>
        <source>%1: a change to the table was interrupted and must be rolled back first, which needs write access to it; open it where it can be written</source>
        <translation>%1: una modifica alla tabella è stata interrotta e va prima annullata, il che richiede l&apos;accesso in scrittura; aprirla dove si può scrivere</translation>
    </message>
    <message>
        <source>Statement error at character %1: %2</source>
        <translation>Errore nell&apos;istruzione al carattere %1: %2</translation>
    </message>
    <message>
        <source>the end of the statement</source>
        <translation>la fine dell&apos;istruzione</translation>
    </message>
    <message>
        <source>the text &quot;%1&quot;</source>
        <translation>il testo &quot;%1&quot;</translation>
    </message>
    <message>
        <source>only SELECT * is supported, found %1</source>
        <translation>è ammesso solo SELECT *, trovato %1</translation>
    </message>
    <message>
        <source>a statement starts with SELECT, DELETE, INSERT or UPDATE, found %1</source>
        <translation>un&apos;istruzione comincia con SELECT, DELETE, INSERT o UPDATE, trovato %1</translation>
    </message>
    <message>
        <source>field &quot;%1&quot; of type %2 cannot be sorted</source>
        <translation>il campo &quot;%1&quot; di tipo %2 non si può ordinare</translation>
    </message>
    <message>
        <source>unexpected %1</source>
        <translation>%1 inatteso</translation>
    </message>
    <message>
        <source>expected %1, found %2</source>
        <translation>atteso %1, trovato %2</translation>
    </message>
    <message>
        <source>text opened here has no closing double quote</source>
        <translation>il testo aperto qui non ha le virgolette di chiusura</translation>
    </message>
    <message>
        <source>unexpected &quot;!&quot;</source>
        <translation>&quot;!&quot; inatteso</translation>
    </message>
    <message>
        <source>expected a table name after FROM, found %1</source>
        <translation>atteso il nome di una tabella dopo FROM, trovato %1</translation>
    </message>
    <message>
        <source>expected a field name, found %1</source>
        <translation>atteso il nome di un campo, trovato %1</translation>
    </message>
    <message>
        <source>unknown field &quot;%1&quot; in table &quot;%2&quot;</source>
        <translation>campo &quot;%1&quot; sconosciuto nella tabella &quot;%2&quot;</translation>
    </message>
    <message>
        <source>field &quot;%1&quot; is given a value twice</source>
        <translation>al campo &quot;%1&quot; è dato un valore due volte</translation>
    </message>
    <message>
        <source>expected a value (text in double quotes, a number or NULL), found %1</source>
        <translation>atteso un valore (testo tra virgolette, un numero o NULL), trovato %1</translation>
    </message>
    <message>
        <source>expected &quot;(&quot; and the names of the fields, found %1</source>
        <translation>attesi &quot;(&quot; e i nomi dei campi, trovato %1</translation>
    </message>
    <message>
        <source>expected &quot;,&quot; or &quot;)&quot;, found %1</source>
        <translation>atteso &quot;,&quot; o &quot;)&quot;, trovato %1</translation>
    </message>
    <message>
        <source>expected &quot;(&quot; and the values, found %1</source>
        <translation>attesi &quot;(&quot; e i valori, trovato %1</translation>
    </message>
    <message>
        <source>more values than the %1 fields named</source>
        <translation>più valori che campi nominati (%1)</translation>
    </message>
    <message>
        <source>%1 fields named but %2 values given</source>
        <translation>%1 campi nominati ma %2 valori dati</translation>
    </message>
    <message>
        <source>%1 fields named but %2 value given</source>
        <translation>%1 campi nominati ma %2 valore dato</translation>
    </message>
    <message>
        <source>expected &quot;=&quot; and a value, found %1</source>
        <translation>attesi &quot;=&quot; e un valore, trovato %1</translation>
    </message>
    <message>
        <source>the statement nests too deeply (more than %1 levels of parentheses and NOT)</source>
        <translation>l&apos;istruzione è annidata troppo (più di %1 livelli di parentesi e NOT)</translation>
    </message>
    <message>
        <source>expected &quot;)&quot;, found %1</source>
        <translation>atteso &quot;)&quot;, trovato %1</translation>
    </message>
    <message>
        <source>NULL is tested with IS NULL or IS NOT NULL</source>
        <translation>NULL si verifica con IS NULL o IS NOT NULL</translation>
    </message>
    <message>
        <source>expected a field or a value, found %1</source>
        <translation>atteso un campo o un valore, trovato %1</translation>
    </message>
    <message>
        <source>IS NULL needs a field on its left</source>
        <translation>IS NULL richiede un campo alla sua sinistra</translation>
    </message>
    <message>
        <source>LIKE needs a field on its left</source>
        <translation>LIKE richiede un campo alla sua sinistra</translation>
    </message>
    <message>
        <source>LIKE needs a pattern in double quotes on its right</source>
        <translation>LIKE richiede un modello tra virgolette alla sua destra</translation>
    </message>
    <message>
        <source>expected a comparison (=, &lt;&gt;, &lt;, &gt;, &lt;=, &gt;=, LIKE, IS NULL), found %1</source>
        <translation>atteso un confronto (=, &lt;&gt;, &lt;, &gt;, &lt;=, &gt;=, LIKE, IS NULL), trovato %1</translation>
    </message>
    <message>
        <source>comparing two fields is not supported</source>
        <translation>il confronto fra due campi non è supportato</translation>
    </message>
    <message>
        <source>a comparison needs a field on one side</source>
        <translation>un confronto richiede un campo da una delle due parti</translation>
    </message>
    <message>
        <source>the table name is empty</source>
        <translation>il nome della tabella è vuoto</translation>
    </message>
    <message>
        <source>table name &quot;%1&quot; refused: it must be a file name inside the database directory</source>
        <translation>nome di tabella &quot;%1&quot; rifiutato: deve essere il nome di un file nella cartella del database</translation>
    </message>
    <message>
        <source>database directory &quot;%1&quot; not found</source>
        <translation>cartella del database &quot;%1&quot; non trovata</translation>
    </message>
    <message>
        <source>table &quot;%1&quot; not found in &quot;%2&quot;</source>
        <translation>tabella &quot;%1&quot; non trovata in &quot;%2&quot;</translation>
    </message>
    <message>
        <source>table name &quot;%1&quot; refused: it resolves outside the database directory</source>
        <translation>nome di tabella &quot;%1&quot; rifiutato: porta fuori dalla cartella del database</translation>
    </message>
    <message>
        <source>table &quot;%1&quot; refused: it is not a regular file</source>
        <translation>tabella &quot;%1&quot; rifiutata: non è un file normale</translation>
    </message>
    <message>
        <source>field &quot;%1&quot; of type %2 cannot be compared</source>
        <translation>il campo &quot;%1&quot; di tipo %2 non si può confrontare</translation>
    </message>
    <message>
        <source>field &quot;%1&quot; holds text: write the value in double quotes, not %2</source>
        <translation>il campo &quot;%1&quot; contiene testo: scrivere il valore tra virgolette, non %2</translation>
    </message>
    <message>
        <source>the text &quot;%1&quot; cannot be written in the code page of the table (%2)</source>
        <translation>il testo &quot;%1&quot; non si può scrivere nella code page della tabella (%2)</translation>
    </message>
    <message>
        <source>%1 is not a logical value for field &quot;%2&quot; (S, Sì, T, Y, 1 or N, No, F, 0)</source>
        <translation>%1 non è un valore logico per il campo &quot;%2&quot; (S, Sì, T, Y, 1 oppure N, No, F, 0)</translation>
    </message>
    <message>
        <source>%1 is not a number, as field &quot;%2&quot; needs</source>
        <translation>%1 non è un numero, come richiede il campo &quot;%2&quot;</translation>
    </message>
    <message>
        <source>%1 is not a date for field &quot;%2&quot; (write &quot;month/day/year&quot;)</source>
        <translation>%1 non è una data per il campo &quot;%2&quot; (scrivere &quot;mese/giorno/anno&quot;)</translation>
    </message>
    <message>
        <source>%1 is not a time for field &quot;%2&quot; (write &quot;hh:mm:ss&quot;)</source>
        <translation>%1 non è un&apos;ora per il campo &quot;%2&quot; (scrivere &quot;hh:mm:ss&quot;)</translation>
    </message>
    <message>
        <source>%1 is not a date and time for field &quot;%2&quot; (write &quot;month/day/year hh:mm:ss&quot;)</source>
        <translation>%1 non è una data e ora per il campo &quot;%2&quot; (scrivere &quot;mese/giorno/anno hh:mm:ss&quot;)</translation>
    </message>
    <message>
        <source>field &quot;%1&quot; of type %2 cannot be given a value here</source>
        <translation>al campo &quot;%1&quot; di tipo %2 non si può dare un valore qui</translation>
    </message>
    <message>
        <source>%1 is out of the range of numbers for field &quot;%2&quot;</source>
        <translation>%1 è fuori dai limiti dei numeri per il campo &quot;%2&quot;</translation>
    </message>
    <message>
        <source>%1 is not a whole number, as field &quot;%2&quot; needs</source>
        <translation>%1 non è un numero intero, come richiede il campo &quot;%2&quot;</translation>
    </message>
    <message>
        <source>field &quot;%1&quot; cannot be given a value here</source>
        <translation>al campo &quot;%1&quot; non si può dare un valore qui</translation>
    </message>
    <message>
        <source>LIKE needs a pattern in double quotes, not %1</source>
        <translation>LIKE richiede un modello tra virgolette, non %1</translation>
    </message>
    <message>
        <source>LIKE needs a text or logical field; field &quot;%1&quot; is of type %2</source>
        <translation>LIKE richiede un campo di testo o logico; il campo &quot;%1&quot; è di tipo %2</translation>
    </message>
    <message>
        <source>too many records to sort</source>
        <translation>troppi record da ordinare</translation>
    </message>
    <message>
        <source>only a DELETE statement deletes records</source>
        <translation>solo un&apos;istruzione DELETE cancella record</translation>
    </message>
    <message>
        <source>only an INSERT statement adds records</source>
        <translation>solo un&apos;istruzione INSERT aggiunge record</translation>
    </message>
    <message>
        <source>only an UPDATE statement changes records</source>
        <translation>solo un&apos;istruzione UPDATE modifica record</translation>
    </message>
    <message>
        <source>table &quot;%1&quot;: records cannot be added</source>
        <translation>tabella &quot;%1&quot;: non si possono aggiungere record</translation>
    </message>
    <message>
        <source>table &quot;%1&quot;: records cannot be added: %2</source>
        <translation>tabella &quot;%1&quot;: non si possono aggiungere record: %2</translation>
    </message>
    <message>
        <source>table &quot;%1&quot;: field &quot;%2&quot; cannot be given a value</source>
        <translation>tabella &quot;%1&quot;: al campo &quot;%2&quot; non si può dare un valore</translation>
    </message>
    <message>
        <source>table &quot;%1&quot;: field &quot;%2&quot; cannot be given a value: %3</source>
        <translation>tabella &quot;%1&quot;: al campo &quot;%2&quot; non si può dare un valore: %3</translation>
    </message>
    <message>
        <source>table &quot;%1&quot;: field &quot;%2&quot; cannot be changed</source>
        <translation>tabella &quot;%1&quot;: il campo &quot;%2&quot; non si può modificare</translation>
    </message>
    <message>
        <source>table &quot;%1&quot;: field &quot;%2&quot; cannot be changed: %3</source>
        <translation>tabella &quot;%1&quot;: il campo &quot;%2&quot; non si può modificare: %3</translation>
    </message>
    <message>
        <source>%1 (%2 of the %3 records were changed before this one)</source>
        <translation>%1 (%2 dei %3 record erano stati modificati prima di questo)</translation>
    </message>
    <message>
        <source>a SELECT returns records: it is not executed</source>
        <translation>una SELECT restituisce record: non si esegue</translation>
    </message>
    <message>
        <source>%1: too short for a Paradox header</source>
        <translation>%1: file danneggiato: troppo corto per un&apos;intestazione Paradox</translation>
    </message>
    <message>
        <source>%1: not a Paradox file (header values out of range)</source>
        <translation>%1: file danneggiato: non è un file Paradox (valori dell&apos;intestazione fuori dai limiti)</translation>
    </message>
    <message>
        <source>%1: truncated: the header runs past the end</source>
        <translation>%1: file danneggiato: troncato: l&apos;intestazione va oltre la fine del file</translation>
    </message>
    <message>
        <source>%1: record larger than a block</source>
        <translation>%1: file danneggiato: record più grande di un blocco</translation>
    </message>
    <message>
        <source>%1: header too short for its file version</source>
        <translation>%1: file danneggiato: intestazione troppo corta per la versione del file</translation>
    </message>
    <message>
        <source>%1: the file is password-protected (encrypted)</source>
        <translation>%1: il file è protetto da password (cifrato)</translation>
    </message>
    <message>
        <source>%1: impossible field count</source>
        <translation>%1: file danneggiato: numero di campi impossibile</translation>
    </message>
    <message>
        <source>%1: field descriptors run past the header</source>
        <translation>%1: file danneggiato: le descrizioni dei campi vanno oltre l&apos;intestazione</translation>
    </message>
    <message>
        <source>%1: field %2 has an impossible type or size</source>
        <translation>%1: file danneggiato: il campo %2 ha un tipo o una dimensione impossibile</translation>
    </message>
    <message>
        <source>%1: the fields do not add up to the record size</source>
        <translation>%1: file danneggiato: i campi non corrispondono alla dimensione del record</translation>
    </message>
    <message>
        <source>%1: field names run past the header</source>
        <translation>%1: file danneggiato: i nomi dei campi vanno oltre l&apos;intestazione</translation>
    </message>
    <message>
        <source>%1: field numbers run past the header</source>
        <translation>%1: file danneggiato: i numeri dei campi vanno oltre l&apos;intestazione</translation>
    </message>
    <message>
        <source>%1: block %2 is outside the file&apos;s %3 blocks</source>
        <translation>%1: file danneggiato: il blocco %2 è fuori dai %3 blocchi del file</translation>
    </message>
    <message>
        <source>%1: block %2 claims an impossible record count</source>
        <translation>%1: file danneggiato: il blocco %2 dichiara un numero di record impossibile</translation>
    </message>
    <message>
        <source>%1: the block chain is damaged</source>
        <translation>%1: file danneggiato: la catena dei blocchi è danneggiata</translation>
    </message>
    <message>
        <source>%1: the block chain&apos;s back links disagree</source>
        <translation>%1: file danneggiato: i collegamenti all&apos;indietro della catena dei blocchi non concordano</translation>
    </message>
    <message>
        <source>%1: is not an index tree file</source>
        <translation>%1: file danneggiato: non è un file di albero d&apos;indice</translation>
    </message>
    <message>
        <source>%1: its keys do not have the length of the file&apos;s keys</source>
        <translation>%1: file danneggiato: le sue chiavi non hanno la lunghezza delle chiavi del file</translation>
    </message>
    <message>
        <source>%1: the root block lies outside the file</source>
        <translation>%1: file danneggiato: il blocco radice è fuori dal file</translation>
    </message>
    <message>
        <source>%1: impossible number of index levels</source>
        <translation>%1: file danneggiato: numero di livelli dell&apos;indice impossibile</translation>
    </message>
    <message>
        <source>%1: the index tree loops</source>
        <translation>%1: file danneggiato: l&apos;albero dell&apos;indice contiene un ciclo</translation>
    </message>
    <message>
        <source>%1: an index block is empty</source>
        <translation>%1: file danneggiato: un blocco dell&apos;indice è vuoto</translation>
    </message>
    <message>
        <source>%1: the index has no entry for block %2</source>
        <translation>%1: file danneggiato: l&apos;indice non ha una voce per il blocco %2</translation>
    </message>
    <message>
        <source>%1: the index has no entry for block %2 where its key leads</source>
        <translation>%1: file danneggiato: l&apos;indice non ha una voce per il blocco %2 dove porta la sua chiave</translation>
    </message>
    <message>
        <source>%1: the index is full (65535 blocks)</source>
        <translation>%1: file danneggiato: l&apos;indice è pieno (65535 blocchi)</translation>
    </message>
    <message>
        <source>%1: the index counts fewer records than the block holds</source>
        <translation>%1: file danneggiato: l&apos;indice conta meno record di quanti ne contenga il blocco</translation>
    </message>
    <message>
        <source>%1: the index would need more than 65535 blocks</source>
        <translation>%1: l&apos;indice richiederebbe più di 65535 blocchi</translation>
    </message>
    <message>
        <source>%1: is an index tree, not a keyed file</source>
        <translation>%1: file danneggiato: è un albero d&apos;indice, non un file con chiave</translation>
    </message>
    <message>
        <source>%1: its key does not match its index tree</source>
        <translation>%1: file danneggiato: la sua chiave non corrisponde al suo albero d&apos;indice</translation>
    </message>
    <message>
        <source>%1: the file is full (65535 blocks)</source>
        <translation>%1: il file è pieno (65535 blocchi)</translation>
    </message>
    <message>
        <source>%1: record of the wrong size</source>
        <translation>%1: record di dimensione sbagliata</translation>
    </message>
    <message>
        <source>%1: records that its index tree does not list</source>
        <translation>%1: file danneggiato: record che il suo albero d&apos;indice non elenca</translation>
    </message>
    <message>
        <source>%1: the key is already in the index</source>
        <translation>%1: la chiave è già nell&apos;indice</translation>
    </message>
    <message>
        <source>%1: the index has no record for a key being removed</source>
        <translation>%1: file danneggiato: l&apos;indice non ha un record per una chiave da togliere</translation>
    </message>
    <message>
        <source>%1: an empty block inside the chain</source>
        <translation>%1: file danneggiato: un blocco vuoto dentro la catena</translation>
    </message>
    <message>
        <source>%1: the index has no record for a key being rewritten</source>
        <translation>%1: file danneggiato: l&apos;indice non ha un record per una chiave da riscrivere</translation>
    </message>
    <message>
        <source>%1: the block chain loops</source>
        <translation>%1: file danneggiato: la catena dei blocchi contiene un ciclo</translation>
    </message>
    <message>
        <source>%1: is not a keyed table</source>
        <translation>%1: file danneggiato: non è una tabella con chiave</translation>
    </message>
    <message>
        <source>%1: its table is not a table</source>
        <translation>%1: file danneggiato: la sua tabella non è una tabella</translation>
    </message>
    <message>
        <source>%1: is not a secondary index file</source>
        <translation>%1: file danneggiato: non è un file di indice secondario</translation>
    </message>
    <message>
        <source>%1: its fields do not fit the table&apos;s key</source>
        <translation>%1: file danneggiato: i suoi campi non corrispondono alla chiave della tabella</translation>
    </message>
    <message>
        <source>%1: its key field count does not fit the table</source>
        <translation>%1: file danneggiato: il suo numero di campi chiave non corrisponde alla tabella</translation>
    </message>
    <message>
        <source>%1: it indexes a field the table does not have</source>
        <translation>%1: file danneggiato: indicizza un campo che la tabella non ha</translation>
    </message>
    <message>
        <source>%1: its field %2 differs from the table&apos;s field %3</source>
        <translation>%1: file danneggiato: il suo campo %2 è diverso dal campo %3 della tabella</translation>
    </message>
    <message>
        <source>%1: it indexes a blob field</source>
        <translation>%1: file danneggiato: indicizza un campo blob</translation>
    </message>
    <message>
        <source>%1: its copy of the table&apos;s key differs from the key</source>
        <translation>%1: file danneggiato: la sua copia della chiave della tabella è diversa dalla chiave</translation>
    </message>
    <message>
        <source>%1: its last field is not a block number</source>
        <translation>%1: file danneggiato: il suo ultimo campo non è un numero di blocco</translation>
    </message>
    <message>
        <source>%1: its record number, block and slot fields are not where they belong</source>
        <translation>%1: file danneggiato: i suoi campi di numero di record, blocco e posizione non sono al loro posto</translation>
    </message>
    <message>
        <source>%1: its tree file does not fit it</source>
        <translation>%1: file danneggiato: il suo file d&apos;albero non gli corrisponde</translation>
    </message>
    <message>
        <source>%1: records of an unkeyed table are numbered by the whole chain</source>
        <translation>%1: i record di una tabella senza chiave sono numerati lungo tutta la catena</translation>
    </message>
    <message>
        <source>%1: the key cannot be placed, the change is refused</source>
        <translation>%1: la chiave non si può collocare, la modifica è rifiutata</translation>
    </message>
    <message>
        <source>%1: the number has more than 32 digits</source>
        <translation>%1: il numero ha più di 32 cifre</translation>
    </message>
    <message>
        <source>%1: value of the wrong kind for this field</source>
        <translation>%1: valore di un genere sbagliato per questo campo</translation>
    </message>
    <message>
        <source>%1: the text holds a character that code page %2 cannot store</source>
        <translation>%1: il testo contiene un carattere che la code page %2 non può memorizzare</translation>
    </message>
    <message>
        <source>%1: text with a NUL byte</source>
        <translation>%1: testo con un byte NUL</translation>
    </message>
    <message>
        <source>%1: text longer than the field (%2 characters)</source>
        <translation>%1: testo più lungo del campo (%2 caratteri)</translation>
    </message>
    <message>
        <source>%1: more bytes than the field holds</source>
        <translation>%1: più byte di quanti il campo ne contenga</translation>
    </message>
    <message>
        <source>%1: number out of range for the field</source>
        <translation>%1: numero fuori dai limiti del campo</translation>
    </message>
    <message>
        <source>%1: this field type cannot be written</source>
        <translation>%1: questo tipo di campo non si può scrivere</translation>
    </message>
    <message>
        <source>%1: too large for a validity file</source>
        <translation>%1: file danneggiato: troppo grande per un file di validità</translation>
    </message>
    <message>
        <source>%1: too short for a validity file</source>
        <translation>%1: file danneggiato: troppo corto per un file di validità</translation>
    </message>
    <message>
        <source>%1: truncated: the %2 runs past the end</source>
        <translation>%1: file danneggiato: troncato: la parte &quot;%2&quot; va oltre la fine del file</translation>
    </message>
    <message>
        <source>field list</source>
        <translation>elenco dei campi</translation>
    </message>
    <message>
        <source>field checks</source>
        <translation>controlli dei campi</translation>
    </message>
    <message>
        <source>lookup table name</source>
        <translation>nome della tabella di ricerca</translation>
    </message>
    <message>
        <source>check values</source>
        <translation>valori dei controlli</translation>
    </message>
    <message>
        <source>picture</source>
        <translation>maschera</translation>
    </message>
    <message>
        <source>referential integrity section</source>
        <translation>sezione dell&apos;integrità referenziale</translation>
    </message>
    <message>
        <source>referential integrity link</source>
        <translation>legame d&apos;integrità referenziale</translation>
    </message>
    <message>
        <source>list of detail tables</source>
        <translation>elenco delle tabelle di dettaglio</translation>
    </message>
    <message>
        <source>%1: impossible field count %2</source>
        <translation>%1: file danneggiato: numero di campi impossibile (%2)</translation>
    </message>
    <message>
        <source>%1: field %2 of the field list is impossible</source>
        <translation>%1: file danneggiato: il campo %2 dell&apos;elenco dei campi è impossibile</translation>
    </message>
    <message>
        <source>%1: a check names field %2 of %3</source>
        <translation>%1: file danneggiato: un controllo nomina il campo %2 di %3</translation>
    </message>
    <message>
        <source>%1: a referential integrity link has %2 fields</source>
        <translation>%1: file danneggiato: un legame d&apos;integrità referenziale ha %2 campi</translation>
    </message>
    <message>
        <source>%1: a referential integrity link names field 0</source>
        <translation>%1: file danneggiato: un legame d&apos;integrità referenziale nomina il campo 0</translation>
    </message>
    <message>
        <source>picture &quot;%1&quot;: %2</source>
        <translation>maschera &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>unexpected &apos;%1&apos;</source>
        <translation>&apos;%1&apos; inatteso</translation>
    </message>
    <message>
        <source>a bracket is not closed</source>
        <translation>una parentesi non è chiusa</translation>
    </message>
    <message>
        <source>a closing bracket without its opening one</source>
        <translation>una parentesi di chiusura senza quella di apertura</translation>
    </message>
    <message>
        <source>&apos;;&apos; at the end has nothing to quote</source>
        <translation>&apos;;&apos; alla fine non ha nulla da citare</translation>
    </message>
    <message>
        <source>a repeat count above 255</source>
        <translation>un numero di ripetizioni oltre 255</translation>
    </message>
    <message>
        <source>&apos;*&apos; has nothing to repeat</source>
        <translation>&apos;*&apos; non ha nulla da ripetere</translation>
    </message>
    <message>
        <source>picture is not valid text</source>
        <translation>la maschera non è un testo valido</translation>
    </message>
    <message>
        <source>Field &apos;%1&apos;: the dataset is not in edit or insert mode</source>
        <translation>Campo &apos;%1&apos;: il dataset non è in modifica né in inserimento</translation>
    </message>
    <message>
        <source>Field &apos;%1&apos; cannot be modified</source>
        <translation>Il campo &apos;%1&apos; non si può modificare</translation>
    </message>
    <message>
        <source>Cannot change the statement of an open query</source>
        <translation>Non si può cambiare l&apos;istruzione di una query aperta</translation>
    </message>
    <message>
        <source>The statement returns no records: run it with ExecSQL</source>
        <translation>L&apos;istruzione non restituisce record: eseguirla con ExecSQL</translation>
    </message>
    <message>
        <source>Field index %1 out of range</source>
        <translation>Indice di campo %1 fuori dai limiti</translation>
    </message>
    <message>
        <source>Cannot perform this operation on a closed dataset</source>
        <translation>Operazione impossibile su un dataset chiuso</translation>
    </message>
    <message>
        <source>Cannot modify a read-only dataset</source>
        <translation>Non si può modificare un dataset di sola lettura</translation>
    </message>
    <message>
        <source>The record was deleted by another user</source>
        <translation>Il record è stato cancellato da un altro utente</translation>
    </message>
    <message>
        <source>Cannot insert into this dataset: %1</source>
        <translation>Non si può inserire in questo dataset: %1</translation>
    </message>
    <message>
        <source>Cannot delete from this dataset: %1</source>
        <translation>Non si può cancellare da questo dataset: %1</translation>
    </message>
    <message>
        <source>Cannot perform this operation on an empty dataset</source>
        <translation>Operazione impossibile su un dataset vuoto</translation>
    </message>
    <message>
        <source>%1: index tree deeper than %2 levels</source>
        <translation>%1: file danneggiato: albero dell&apos;indice più profondo di %2 livelli</translation>
    </message>
    <message>
        <source>%1: index tree too deep or looping</source>
        <translation>%1: file danneggiato: albero dell&apos;indice troppo profondo o con un ciclo</translation>
    </message>
    <message>
        <source>%1: empty interior node</source>
        <translation>%1: file danneggiato: nodo interno vuoto</translation>
    </message>
    <message>
        <source>%1: a key does not fit into an index node</source>
        <translation>%1: una chiave non sta in un nodo dell&apos;indice</translation>
    </message>
    <message>
        <source>%1: tag %2: bad key length</source>
        <translation>%1: file danneggiato: tag %2: lunghezza della chiave non valida</translation>
    </message>
    <message>
        <source>%1: index node offset %2 outside the file</source>
        <translation>%1: file danneggiato: posizione di nodo dell&apos;indice %2 fuori dal file</translation>
    </message>
    <message>
        <source>%1: interior node at %2 overflows</source>
        <translation>%1: file danneggiato: il nodo interno a %2 trabocca</translation>
    </message>
    <message>
        <source>%1: leaf node at %2 has a bad entry size</source>
        <translation>%1: file danneggiato: il nodo foglia a %2 ha una dimensione delle voci non valida</translation>
    </message>
    <message>
        <source>%1: leaf node at %2 has a bad key</source>
        <translation>%1: file danneggiato: il nodo foglia a %2 ha una chiave non valida</translation>
    </message>
    <message>
        <source>%1: leaf node at %2 runs out of key bytes</source>
        <translation>%1: file danneggiato: il nodo foglia a %2 esaurisce i byte delle chiavi</translation>
    </message>
    <message>
        <source>%1: index leaf overflow</source>
        <translation>%1: una foglia dell&apos;indice trabocca</translation>
    </message>
    <message>
        <source>%1: not a compact index: size %2</source>
        <translation>%1: file danneggiato: non è un indice compatto: dimensione %2</translation>
    </message>
    <message>
        <source>%1: an uncompressed FoxBASE index, which is not supported</source>
        <translation>%1: un indice FoxBASE non compresso, che non è supportato</translation>
    </message>
    <message>
        <source>%1: not a compound index (option byte %2)</source>
        <translation>%1: file danneggiato: non è un indice composto (byte delle opzioni %2)</translation>
    </message>
    <message>
        <source>%1: bad tag directory</source>
        <translation>%1: file danneggiato: elenco dei tag non valido</translation>
    </message>
    <message>
        <source>%1: tag %2 header outside the file</source>
        <translation>%1: file danneggiato: intestazione del tag %2 fuori dal file</translation>
    </message>
    <message>
        <source>%1: index page %2 outside the file</source>
        <translation>%1: file danneggiato: pagina dell&apos;indice %2 fuori dal file</translation>
    </message>
    <message>
        <source>%1: page %2 holds too many keys</source>
        <translation>%1: file danneggiato: la pagina %2 contiene troppe chiavi</translation>
    </message>
    <message>
        <source>%1: too short for an MDX index</source>
        <translation>%1: file danneggiato: troppo corto per un indice MDX</translation>
    </message>
    <message>
        <source>%1: bad MDX block size %2</source>
        <translation>%1: file danneggiato: dimensione di blocco MDX non valida (%2)</translation>
    </message>
    <message>
        <source>%1: bad MDX tag table</source>
        <translation>%1: file danneggiato: tabella dei tag MDX non valida</translation>
    </message>
    <message>
        <source>%1: tag header outside the file</source>
        <translation>%1: file danneggiato: intestazione di un tag fuori dal file</translation>
    </message>
    <message>
        <source>%1: tag %2: unknown key type</source>
        <translation>%1: file danneggiato: tag %2: tipo di chiave sconosciuto</translation>
    </message>
    <message>
        <source>%1: index block %2 outside the file</source>
        <translation>%1: file danneggiato: blocco dell&apos;indice %2 fuori dal file</translation>
    </message>
    <message>
        <source>%1: block %2 holds too many keys</source>
        <translation>%1: file danneggiato: il blocco %2 contiene troppe chiavi</translation>
    </message>
    <message>
        <source>%1: too short for an NDX index</source>
        <translation>%1: file danneggiato: troppo corto per un indice NDX</translation>
    </message>
    <message>
        <source>%1: bad NDX header (key length %2, item %3)</source>
        <translation>%1: file danneggiato: intestazione NDX non valida (lunghezza della chiave %2, voce %3)</translation>
    </message>
    <message>
        <source>%1: index page at %2 outside the file</source>
        <translation>%1: file danneggiato: pagina dell&apos;indice a %2 fuori dal file</translation>
    </message>
    <message>
        <source>%1: page at %2 holds too many keys</source>
        <translation>%1: file danneggiato: la pagina a %2 contiene troppe chiavi</translation>
    </message>
    <message>
        <source>%1: page at %2 has a bad slot</source>
        <translation>%1: file danneggiato: la pagina a %2 ha una posizione non valida</translation>
    </message>
    <message>
        <source>%1: index tree loops</source>
        <translation>%1: file danneggiato: l&apos;albero dell&apos;indice contiene un ciclo</translation>
    </message>
    <message>
        <source>%1: index page without keys or neighbours</source>
        <translation>%1: file danneggiato: pagina dell&apos;indice senza chiavi né vicine</translation>
    </message>
    <message>
        <source>%1: not an NTX index: size %2</source>
        <translation>%1: file danneggiato: non è un indice NTX: dimensione %2</translation>
    </message>
    <message>
        <source>%1: not an NTX index (signature %2)</source>
        <translation>%1: file danneggiato: non è un indice NTX (firma %2)</translation>
    </message>
    <message>
        <source>%1: a compound NTX (.CTX), which is not supported</source>
        <translation>%1: un NTX composto (.CTX), che non è supportato</translation>
    </message>
    <message>
        <source>%1: a large-file NTX, which is not supported</source>
        <translation>%1: un NTX per file grandi, che non è supportato</translation>
    </message>
    <message>
        <source>%1: bad NTX header</source>
        <translation>%1: file danneggiato: intestazione NTX non valida</translation>
    </message>
    <message>
        <source>%1: cannot open: %2</source>
        <translation>%1: impossibile aprire: %2</translation>
    </message>
    <message>
        <source>%1: cannot read its size</source>
        <translation>%1: impossibile leggerne la dimensione</translation>
    </message>
    <message>
        <source>%1: read failed: %2</source>
        <translation>%1: lettura non riuscita: %2</translation>
    </message>
    <message>
        <source>%1: opened for reading only</source>
        <translation>%1: aperto in sola lettura</translation>
    </message>
    <message>
        <source>tag %1: the key is not text</source>
        <translation>tag %1: la chiave non è un testo</translation>
    </message>
    <message>
        <source>tag %1: keys of this type cannot be written</source>
        <translation>tag %1: le chiavi di questo tipo non si possono scrivere</translation>
    </message>
    <message>
        <source>tag %1: record %2 already has this key; the tag allows each key once</source>
        <translation>tag %1: il record %2 ha già questa chiave; il tag ammette ogni chiave una volta sola</translation>
    </message>
    <message>
        <source>%1, tag %2: record %3 already has this key; the tag allows each key once</source>
        <translation>%1, tag %2: il record %3 ha già questa chiave; il tag ammette ogni chiave una volta sola</translation>
    </message>
    <message>
        <source>tag %1: the entry of record %2 is missing; the index is out of date</source>
        <translation>tag %1: manca la voce del record %2; l&apos;indice non è aggiornato</translation>
    </message>
    <message>
        <source>the indexes do not allow this change: %1</source>
        <translation>gli indici non permettono questa modifica: %1</translation>
    </message>
    <message>
        <source>%1: another program is changing the table (it stays locked); try again later%2</source>
        <translation>%1: un altro programma sta modificando la tabella (resta bloccata); riprovare più tardi%2</translation>
    </message>
    <message>
        <source>%1: it changed size while being read%2</source>
        <translation>%1: ha cambiato dimensione durante la lettura%2</translation>
    </message>
    <message>
        <source>%1: cannot read its status%2</source>
        <translation>%1: impossibile leggerne lo stato%2</translation>
    </message>
    <message>
        <source>%1: cannot read at offset %2%3</source>
        <translation>%1: impossibile leggere alla posizione %2%3</translation>
    </message>
    <message>
        <source>%1: cannot write at offset %2%3</source>
        <translation>%1: impossibile scrivere alla posizione %2%3</translation>
    </message>
    <message>
        <source>%1: cannot make the changes durable (sync failed)%2</source>
        <translation>%1: impossibile rendere durature le modifiche (sincronizzazione non riuscita)%2</translation>
    </message>
    <message>
        <source>%1: cannot set its size to %2%3</source>
        <translation>%1: impossibile portarne la dimensione a %2%3</translation>
    </message>
    <message>
        <source>%1: is too large to map%2</source>
        <translation>%1: è troppo grande da mappare in memoria%2</translation>
    </message>
    <message>
        <source>%1: cannot map it%2</source>
        <translation>%1: impossibile mapparlo in memoria%2</translation>
    </message>
    <message>
        <source>%1: cannot map it: too many files are mapped at once%2</source>
        <translation>%1: impossibile mapparlo in memoria: troppi file mappati insieme%2</translation>
    </message>
    <message>
        <source>%1: cannot take a write lock on a file opened read-only%2</source>
        <translation>%1: impossibile bloccare in scrittura un file aperto in sola lettura%2</translation>
    </message>
    <message>
        <source>%1: cannot lock it%2</source>
        <translation>%1: impossibile bloccarlo%2</translation>
    </message>
    <message>
        <source>%1: cannot unlock it%2</source>
        <translation>%1: impossibile sbloccarlo%2</translation>
    </message>
    <message>
        <source>%1: cannot look at its locks%2</source>
        <translation>%1: impossibile esaminarne i blocchi%2</translation>
    </message>
    <message>
        <source>%1: is a symbolic link, not a file%2</source>
        <translation>%1: è un collegamento simbolico, non un file%2</translation>
    </message>
    <message>
        <source>%1: is a folder, not a table file%2</source>
        <translation>%1: è una cartella, non il file di una tabella%2</translation>
    </message>
    <message>
        <source>%1: is not a regular file%2</source>
        <translation>%1: non è un file normale%2</translation>
    </message>
    <message>
        <source>%1: the file is read-only%2</source>
        <translation>%1: il file è di sola lettura%2</translation>
    </message>
    <message>
        <source>%1: cannot open it%2</source>
        <translation>%1: impossibile aprirlo%2</translation>
    </message>
    <message>
        <source>%1: cannot create it%2</source>
        <translation>%1: impossibile crearlo%2</translation>
    </message>
    <message>
        <source>%1: cannot rename it to %2%3</source>
        <translation>%1: impossibile rinominarlo in %2%3</translation>
    </message>
    <message>
        <source>%1: cannot remove it%2</source>
        <translation>%1: impossibile eliminarlo%2</translation>
    </message>
    <message>
        <source>%1: cannot open the folder%2</source>
        <translation>%1: impossibile aprire la cartella%2</translation>
    </message>
    <message>
        <source>%1: cannot make the folder&apos;s entries durable (sync failed)%2</source>
        <translation>%1: impossibile rendere durature le voci della cartella (sincronizzazione non riuscita)%2</translation>
    </message>
    <message>
        <source>%1: cannot list the folder%2</source>
        <translation>%1: impossibile elencare la cartella%2</translation>
    </message>
    <message>
        <source>%1: cannot change its permissions%2</source>
        <translation>%1: impossibile cambiarne i permessi%2</translation>
    </message>
    <message>
        <source>%1: cannot make a scratch folder%2</source>
        <translation>%1: impossibile creare una cartella di lavoro%2</translation>
    </message>
    <message>
        <source>%1: a write at offset %2 is past any file size%3</source>
        <translation>%1: una scrittura alla posizione %2 va oltre qualsiasi dimensione di file%3</translation>
    </message>
    <message>
        <source>%1: is not in the folder of %2: it cannot share its journal%3</source>
        <translation>%1: non è nella cartella di %2: non può condividerne il giornale%3</translation>
    </message>
    <message>
        <source>%1: it changed size while the change was being prepared%2</source>
        <translation>%1: ha cambiato dimensione mentre si preparava la modifica%2</translation>
    </message>
    <message>
        <source>%1: a journal is already there (an interrupted change, or another program&apos;s change under way); the table was not changed%2</source>
        <translation>%1: c&apos;è già un giornale (una modifica interrotta, o la modifica di un altro programma in corso); la tabella non è stata modificata%2</translation>
    </message>
    <message>
        <source>%1: the change failed (%2) and could not be taken back; the table must be reopened%3</source>
        <translation>%1: la modifica non è riuscita (%2) e non si è potuta annullare; la tabella va riaperta%3</translation>
    </message>
    <message>
        <source>%1: the change could not be finished (%2) and could not be taken back; the table must be reopened%3</source>
        <translation>%1: la modifica non si è potuta completare (%2) e non si è potuta annullare; la tabella va riaperta%3</translation>
    </message>
    <message>
        <source>%1: is in the way of the table&apos;s journal (%2); the table cannot be changed until it is removed%3</source>
        <translation>%1: occupa il posto del giornale della tabella (%2); la tabella non si può modificare finché non viene tolto%3</translation>
    </message>
    <message>
        <source>%1: cannot write at offset %2 (injected)%3</source>
        <translation>%1: impossibile scrivere alla posizione %2 (simulato)%3</translation>
    </message>
    <message>
        <source>%1: %2 failed (injected)%3</source>
        <translation>%1: %2 non riuscito (simulato)%3</translation>
    </message>
    <message>
        <source>index expression &quot;%1&quot;: %2</source>
        <translation>espressione d&apos;indice &quot;%1&quot;: %2</translation>
    </message>
    <message>
        <source>%1: record %2 does not exist</source>
        <translation>%1: il record %2 non esiste</translation>
    </message>
    <message>
        <source>%1: field index %2 out of range</source>
        <translation>%1: indice di campo %2 fuori dai limiti</translation>
    </message>
    <message>
        <source>%1: the memo file is missing, the value cannot be read</source>
        <translation>%1: manca il file memo, il valore non si può leggere</translation>
    </message>
    <message>
        <source>%1: the memo file is missing</source>
        <translation>%1: manca il file memo</translation>
    </message>
    <message>
        <source>%1: record %2 no longer exists</source>
        <translation>%1: il record %2 non esiste più</translation>
    </message>
    <message>
        <source>%1: record %2 was changed by someone else; nothing written</source>
        <translation>%1: il record %2 è stato modificato da qualcun altro; non è stato scritto nulla</translation>
    </message>
    <message>
        <source>%1: the table is full</source>
        <translation>%1: la tabella è piena</translation>
    </message>
    <message>
        <source>%1: field %2 is numbered automatically</source>
        <translation>%1: il campo %2 è numerato automaticamente</translation>
    </message>
    <message>
        <source>%1: field %2 cannot be written</source>
        <translation>%1: il campo %2 non si può scrivere</translation>
    </message>
    <message>
        <source>%1: record %2 no longer exists; nothing deleted</source>
        <translation>%1: il record %2 non esiste più; non è stato cancellato nulla</translation>
    </message>
    <message>
        <source>%1: no field number %2</source>
        <translation>%1: non esiste il campo numero %2</translation>
    </message>
    <message>
        <source>%1: the table is full (65535 blocks)</source>
        <translation>%1: la tabella è piena (65535 blocchi)</translation>
    </message>
    <message>
        <source>%1: the record was deleted by another user of the table</source>
        <translation>%1: il record è stato cancellato da un altro utente della tabella</translation>
    </message>
    <message>
        <source>%1: the record was changed by another user of the table</source>
        <translation>%1: il record è stato modificato da un altro utente della tabella</translation>
    </message>
    <message>
        <source>%1: a record with this key already exists</source>
        <translation>%1: esiste già un record con questa chiave</translation>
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
        <source>%1: the autoincrement counter is exhausted</source>
        <translation>%1: il contatore automatico è esaurito</translation>
    </message>
    <message>
        <source>%1: a record is listed twice for deletion</source>
        <translation>%1: un record compare due volte fra quelli da cancellare</translation>
    </message>
    <message>
        <source>expected &quot;%1&quot; at position %2</source>
        <translation>atteso &quot;%1&quot; alla posizione %2</translation>
    </message>
    <message>
        <source>operands of %1 differ in type</source>
        <translation>gli operandi di %1 sono di tipo diverso</translation>
    </message>
    <message>
        <source>$ needs strings</source>
        <translation>$ richiede stringhe</translation>
    </message>
    <message>
        <source>operands of %1 do not fit together</source>
        <translation>gli operandi di %1 non sono compatibili</translation>
    </message>
    <message>
        <source>wrong operand type for %1</source>
        <translation>tipo di operando sbagliato per %1</translation>
    </message>
    <message>
        <source>unexpected end</source>
        <translation>fine inattesa</translation>
    </message>
    <message>
        <source>unterminated string</source>
        <translation>stringa non terminata</translation>
    </message>
    <message>
        <source>field name expected after -&gt;</source>
        <translation>atteso il nome di un campo dopo -&gt;</translation>
    </message>
    <message>
        <source>unexpected &quot;%1&quot; at position %2</source>
        <translation>&quot;%1&quot; inatteso alla posizione %2</translation>
    </message>
    <message>
        <source>no field named %1</source>
        <translation>nessun campo di nome %1</translation>
    </message>
    <message>
        <source>field %1 of type %2 cannot be in a key</source>
        <translation>il campo %1 di tipo %2 non può far parte di una chiave</translation>
    </message>
    <message>
        <source>%1() takes %2 arguments</source>
        <translation>%1() accetta %2 argomenti</translation>
    </message>
    <message>
        <source>%1() takes %2 to %3 arguments</source>
        <translation>%1() accetta da %2 a %3 argomenti</translation>
    </message>
    <message>
        <source>argument %1 of %2() has the wrong type</source>
        <translation>l&apos;argomento %1 di %2() è di tipo sbagliato</translation>
    </message>
    <message>
        <source>IIF() branches differ in type</source>
        <translation>i rami di IIF() sono di tipo diverso</translation>
    </message>
    <message>
        <source>function %1() is not supported</source>
        <translation>la funzione %1() non è supportata</translation>
    </message>
    <message>
        <source>unexpected &quot;%1&quot;</source>
        <translation>&quot;%1&quot; inatteso</translation>
    </message>
    <message>
        <source>empty key expression</source>
        <translation>espressione della chiave vuota</translation>
    </message>
    <message>
        <source>a FOR condition must be logical</source>
        <translation>una condizione FOR deve essere logica</translation>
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
    <message>
        <source>%1: empty file, not a Paradox table</source>
        <translation>%1: file danneggiato: file vuoto, non è una tabella Paradox</translation>
    </message>
    <message>
        <source>%1: file too short for a Paradox header (%2 bytes)</source>
        <translation>%1: file danneggiato: file troppo corto per un&apos;intestazione Paradox (%2 byte)</translation>
    </message>
    <message>
        <source>%1: not a Paradox table (header values out of range)</source>
        <translation>%1: file danneggiato: non è una tabella Paradox (valori dell&apos;intestazione fuori dai limiti)</translation>
    </message>
    <message>
        <source>%1: truncated: header of %2 bytes but the file has %3</source>
        <translation>%1: file danneggiato: troncato: l&apos;intestazione è di %2 byte ma il file ne ha %3</translation>
    </message>
    <message>
        <source>%1: is a Paradox index file (type %2), not a table</source>
        <translation>%1: file danneggiato: è un file di indice Paradox (tipo %2), non una tabella</translation>
    </message>
    <message>
        <source>%1: more key fields than fields</source>
        <translation>%1: file danneggiato: più campi chiave che campi</translation>
    </message>
    <message>
        <source>%1: field %2 has an unknown type code %3</source>
        <translation>%1: file danneggiato: il campo %2 ha un codice di tipo sconosciuto (%3)</translation>
    </message>
    <message>
        <source>%1: field %2 has an impossible size %3</source>
        <translation>%1: file danneggiato: il campo %2 ha una dimensione impossibile (%3)</translation>
    </message>
    <message>
        <source>%1: the fields take %2 bytes but the record size is %3</source>
        <translation>%1: file danneggiato: i campi occupano %2 byte ma la dimensione del record è %3</translation>
    </message>
    <message>
        <source>%1: record larger than a data block</source>
        <translation>%1: file danneggiato: record più grande di un blocco di dati</translation>
    </message>
    <message>
        <source>%1: a blob field is part of the primary key</source>
        <translation>%1: file danneggiato: un campo blob fa parte della chiave primaria</translation>
    </message>
    <message>
        <source>%1: keyed table type without key fields</source>
        <translation>%1: file danneggiato: tipo di tabella con chiave ma senza campi chiave</translation>
    </message>
    <message>
        <source>%1: the blob file has no header</source>
        <translation>%1: file danneggiato: il file dei blob non ha l&apos;intestazione</translation>
    </message>
    <message>
        <source>%1: the blob is too large for the blob file</source>
        <translation>%1: il blob è troppo grande per il file dei blob</translation>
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
    <message>
        <source>field %1: a value is required</source>
        <translation>campo %1: il valore è obbligatorio</translation>
    </message>
    <message>
        <source>field %1: the value is below the minimum %2</source>
        <translation>campo %1: il valore è inferiore al minimo %2</translation>
    </message>
    <message>
        <source>field %1: the value is above the maximum %2</source>
        <translation>campo %1: il valore è superiore al massimo %2</translation>
    </message>
    <message>
        <source>field %1: the value does not match the picture %2</source>
        <translation>campo %1: il valore non rispetta il formato %2</translation>
    </message>
    <message>
        <source>field %1: the value is not in the lookup table %2</source>
        <translation>campo %1: il valore non è presente nella tabella di riferimento %2</translation>
    </message>
    <message>
        <source>field %1: no master record in %2 has this value (link %3)</source>
        <translation>campo %1: nessun record principale di %2 ha questo valore (collegamento %3)</translation>
    </message>
    <message>
        <source>%1; %2</source>
        <translation>%1; %2</translation>
    </message>
    <message>
        <source>the table is open read-only</source>
        <translation>la tabella è aperta in sola lettura</translation>
    </message>
    <message>
        <source>the file is read-only</source>
        <translation>il file è di sola lettura</translation>
    </message>
    <message>
        <source>the folder %1 is read-only, and a change needs room beside the table for its journal</source>
        <translation>la cartella %1 è di sola lettura, e una modifica ha bisogno di spazio accanto alla tabella per il suo giornale</translation>
    </message>
    <message>
        <source>the memo file is missing</source>
        <translation>manca il file memo</translation>
    </message>
    <message>
        <source>the memo file %1 is missing</source>
        <translation>manca il file memo %1</translation>
    </message>
    <message>
        <source>the memo file %1 is read-only</source>
        <translation>il file memo %1 è di sola lettura</translation>
    </message>
    <message>
        <source>the memo file %1 is shorter than its header</source>
        <translation>il file memo %1 è più corto della sua intestazione</translation>
    </message>
    <message>
        <source>the memo file header&apos;s next free block lies past its end</source>
        <translation>il primo blocco libero indicato nell&apos;intestazione del file memo è oltre la sua fine</translation>
    </message>
    <message>
        <source>the memo file %1 has no block size</source>
        <translation>il file memo %1 non indica la dimensione dei blocchi</translation>
    </message>
    <message>
        <source>the memo file %1 has no usable block size</source>
        <translation>il file memo %1 non ha una dimensione dei blocchi utilizzabile</translation>
    </message>
    <message>
        <source>the header counts %1 records but the file holds %2 (truncated file)</source>
        <translation>l&apos;intestazione conta %1 record ma il file ne contiene %2 (file troncato)</translation>
    </message>
    <message>
        <source>the header counts %1 records but the file holds %2</source>
        <translation>l&apos;intestazione conta %1 record ma il file ne contiene %2</translation>
    </message>
    <message>
        <source>the table is marked as inside an unfinished transaction</source>
        <translation>la tabella è segnata come dentro una transazione non conclusa</translation>
    </message>
    <message>
        <source>the table has no fields</source>
        <translation>la tabella non ha campi</translation>
    </message>
    <message>
        <source>the table carries field properties (constraints) that are not enforced here</source>
        <translation>la tabella porta proprietà dei campi (vincoli) che qui non vengono fatte rispettare</translation>
    </message>
    <message>
        <source>unknown code-page mark %1; text is read as Windows-1252</source>
        <translation>contrassegno della code page %1 sconosciuto; il testo è letto come Windows-1252</translation>
    </message>
    <message>
        <source>unknown language driver %1; text is read as Windows-1252</source>
        <translation>driver di lingua %1 sconosciuto; il testo è letto come Windows-1252</translation>
    </message>
    <message>
        <source>the code page named in %1 is unknown; text is read as Windows-1252</source>
        <translation>la code page indicata in %1 è sconosciuta; il testo è letto come Windows-1252</translation>
    </message>
    <message>
        <source>the code-page file %1 cannot be read</source>
        <translation>il file della code page %1 non si può leggere</translation>
    </message>
    <message>
        <source>the table is marked as code page %1 but is read as %2 for this run</source>
        <translation>la tabella è contrassegnata con la code page %1 ma in questa esecuzione è letta come %2</translation>
    </message>
    <message>
        <source>the index files cannot be read: %1</source>
        <translation>i file di indice non si possono leggere: %1</translation>
    </message>
    <message>
        <source>the header announces a production index that is not here</source>
        <translation>l&apos;intestazione annuncia un indice di produzione che qui non c&apos;è</translation>
    </message>
    <message>
        <source>the table belongs to a database container whose long field names its index keys may use</source>
        <translation>la tabella appartiene a un contenitore di database i cui nomi lunghi dei campi possono comparire nelle chiavi dei suoi indici</translation>
    </message>
    <message>
        <source>no inserts: %1</source>
        <translation>nessun inserimento: %1</translation>
    </message>
    <message>
        <source>no deletes: %1</source>
        <translation>nessuna cancellazione: %1</translation>
    </message>
    <message>
        <source>field %1 not editable: %2</source>
        <translation>campo %1 non modificabile: %2</translation>
    </message>
    <message>
        <source>no edits: %1</source>
        <translation>nessuna modifica: %1</translation>
    </message>
    <message>
        <source>%1 (no inserts, no edits)</source>
        <translation>%1 (nessun inserimento, nessuna modifica)</translation>
    </message>
    <message>
        <source>binary, autoincrement and picture fields cannot be edited</source>
        <translation>i campi binari, a incremento automatico e con maschera non si possono modificare</translation>
    </message>
    <message>
        <source>another program changed the table&apos;s structure; open it again</source>
        <translation>un altro programma ha cambiato la struttura della tabella; aprirla di nuovo</translation>
    </message>
    <message>
        <source>a change could not be completed nor undone (%1); open the table again</source>
        <translation>una modifica non si è potuta né completare né annullare (%1); aprire di nuovo la tabella</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <comment>a file, then why it cannot be used</comment>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1, %2</source>
        <translation>%1, %2</translation>
    </message>
    <message>
        <source>tag %1: %2</source>
        <translation>tag %1: %2</translation>
    </message>
    <message>
        <source>tag %1: FOR %2</source>
        <translation>tag %1: condizione FOR: %2</translation>
    </message>
    <message>
        <source>tag %1: sorted by collation %2, which this program does not know</source>
        <translation>tag %1: ordinato secondo la collazione %2, che questo programma non conosce</translation>
    </message>
    <message>
        <source>tag %1: a descending %2 tag, which this program does not write</source>
        <translation>tag %1: un tag %2 discendente, che questo programma non scrive</translation>
    </message>
    <message>
        <source>tag %1: no entry for record %2 (the index is out of date)</source>
        <translation>tag %1: manca la voce del record %2 (l&apos;indice non è aggiornato)</translation>
    </message>
    <message>
        <source>tag %1: no entry for record %2 (the index is out of date, or sorted by a collation other than MACHINE)</source>
        <translation>tag %1: manca la voce del record %2 (l&apos;indice non è aggiornato, o è ordinato secondo una collazione diversa da MACHINE)</translation>
    </message>
    <message>
        <source>tag %1: %2 entries for %3 records that belong in it (the index is out of date)</source>
        <translation>tag %1: voci presenti %2, record che gli appartengono %3 (l&apos;indice non è aggiornato)</translation>
    </message>
    <message>
        <source>tag %1: more than %2 entries for %3 records that belong in it (the index is out of date)</source>
        <translation>tag %1: voci presenti più di %2, record che gli appartengono %3 (l&apos;indice non è aggiornato)</translation>
    </message>
    <message>
        <source>the table was opened read-only</source>
        <translation>la tabella è stata aperta in sola lettura</translation>
    </message>
    <message>
        <source>the table is write-protected</source>
        <translation>la tabella è protetta da scrittura</translation>
    </message>
    <message>
        <source>the table is flagged for a rebuild</source>
        <translation>la tabella è segnata come da ricostruire</translation>
    </message>
    <message>
        <source>the table has auxiliary passwords</source>
        <translation>la tabella ha password ausiliarie</translation>
    </message>
    <message>
        <source>the record count in the header (%1) disagrees with the data blocks (%2)</source>
        <translation>il numero di record nell&apos;intestazione (%1) non corrisponde ai blocchi di dati (%2)</translation>
    </message>
    <message>
        <source>the header&apos;s last block does not end the block chain</source>
        <translation>l&apos;ultimo blocco indicato nell&apos;intestazione non chiude la catena dei blocchi</translation>
    </message>
    <message>
        <source>the list of free blocks is damaged</source>
        <translation>l&apos;elenco dei blocchi liberi è danneggiato</translation>
    </message>
    <message>
        <source>another database program is using this folder (%1 is locked): the table can be read but not changed</source>
        <translation>un altro programma di database sta usando questa cartella (%1 è bloccato): la tabella si può leggere ma non modificare</translation>
    </message>
    <message>
        <source>another database program is using this folder (%1 is locked)</source>
        <translation>un altro programma di database sta usando questa cartella (%1 è bloccato)</translation>
    </message>
    <message>
        <source>another program changed the table since it was read; nothing was changed</source>
        <translation>un altro programma ha cambiato la tabella dopo che è stata letta; nulla è stato modificato</translation>
    </message>
    <message>
        <source>the keyed table has no primary index (.PX)</source>
        <translation>la tabella con chiave non ha l&apos;indice primario (.PX)</translation>
    </message>
    <message>
        <source>the primary index (.PX) does not match the table</source>
        <translation>l&apos;indice primario (.PX) non corrisponde alla tabella</translation>
    </message>
    <message>
        <source>the primary index (.PX) is read-only</source>
        <translation>l&apos;indice primario (.PX) è di sola lettura</translation>
    </message>
    <message>
        <source>the primary index (.PX) cannot be read: %1</source>
        <translation>l&apos;indice primario (.PX) non si può leggere: %1</translation>
    </message>
    <message>
        <source>the table file is read-only</source>
        <translation>il file della tabella è di sola lettura</translation>
    </message>
    <message>
        <source>the table&apos;s folder is read-only</source>
        <translation>la cartella della tabella è di sola lettura</translation>
    </message>
    <message>
        <source>an interrupted change cannot be checked (%1)</source>
        <translation>una modifica interrotta non si può verificare (%1)</translation>
    </message>
    <message>
        <source>the blob file (.MB) is damaged or read-only</source>
        <translation>il file dei blob (.MB) è danneggiato o di sola lettura</translation>
    </message>
    <message>
        <source>the blob file (.MB) is missing</source>
        <translation>manca il file dei blob (.MB)</translation>
    </message>
    <message>
        <source>the key order of sort order &apos;%1&apos; cannot be reproduced: inserts and key changes are refused</source>
        <translation>l&apos;ordine delle chiavi dell&apos;ordinamento &apos;%1&apos; non si può riprodurre: inserimenti e modifiche della chiave sono rifiutati</translation>
    </message>
    <message>
        <source>graphic fields cannot be written</source>
        <translation>i campi grafici non si possono scrivere</translation>
    </message>
    <message>
        <source>it is an autoincrement field</source>
        <translation>è un campo a incremento automatico</translation>
    </message>
    <message>
        <source>%1: field &apos;%2&apos; cannot be changed: %3</source>
        <translation>%1: il campo &apos;%2&apos; non si può modificare: %3</translation>
    </message>
    <message>
        <source>the table has a validity file (.VAL) of a layout the engine cannot read (%1)</source>
        <translation>la tabella ha un file di validità (.VAL) di una struttura che il motore non sa leggere (%1)</translation>
    </message>
    <message>
        <source>the validity file (.VAL) does not match the table: %1</source>
        <translation>il file di validità (.VAL) non corrisponde alla tabella: %1</translation>
    </message>
    <message>
        <source>the validity file (.VAL) is read-only</source>
        <translation>il file di validità (.VAL) è di sola lettura</translation>
    </message>
    <message>
        <source>the validity file (.VAL) cannot be read: %1</source>
        <translation>il file di validità (.VAL) non si può leggere: %1</translation>
    </message>
    <message>
        <source>the validity file (.VAL) has the level 3 layout, which is not known</source>
        <translation>il file di validità (.VAL) ha la struttura del livello 3, che non è nota</translation>
    </message>
    <message>
        <source>the validity file (.VAL) has an unknown version %1</source>
        <translation>il file di validità (.VAL) ha una versione sconosciuta %1</translation>
    </message>
    <message>
        <source>the validity file checks a field the table does not have</source>
        <translation>il file di validità controlla un campo che la tabella non ha</translation>
    </message>
    <message>
        <source>the validity file describes field %1 with another type or size</source>
        <translation>il file di validità descrive il campo %1 con un altro tipo o un&apos;altra dimensione</translation>
    </message>
    <message>
        <source>a referential integrity link names a field the table does not have</source>
        <translation>un collegamento di integrità referenziale nomina un campo che la tabella non ha</translation>
    </message>
    <message>
        <source>the table has a validity file (.VAL) that the engine does not keep</source>
        <translation>la tabella ha un file di validità (.VAL) che il motore non mantiene</translation>
    </message>
    <message>
        <source>the table has secondary index files (%1) that the engine does not keep up to date</source>
        <translation>la tabella ha file di indice secondario (%1) che il motore non mantiene aggiornati</translation>
    </message>
    <message>
        <source>the secondary index %1 has no tree file (%2)</source>
        <translation>l&apos;indice secondario %1 non ha il suo file ad albero (%2)</translation>
    </message>
    <message>
        <source>the secondary index %1 is out of date (%2); every change would have to update it</source>
        <translation>l&apos;indice secondario %1 non è aggiornato (%2); ogni modifica dovrebbe aggiornarlo</translation>
    </message>
    <message>
        <source>the secondary index %1 is read-only</source>
        <translation>l&apos;indice secondario %1 è di sola lettura</translation>
    </message>
    <message>
        <source>the secondary index %1 cannot be read: %2</source>
        <translation>l&apos;indice secondario %1 non si può leggere: %2</translation>
    </message>
    <message>
        <source>the index lists %1 records, the table has %2</source>
        <translation>l&apos;indice elenca %1 record, la tabella ne ha %2</translation>
    </message>
    <message>
        <source>the index is not maintained and is older than the table</source>
        <translation>l&apos;indice non è mantenuto ed è più vecchio della tabella</translation>
    </message>
    <message>
        <source>the record has detail records in %1 (link %2); delete them first</source>
        <translation>il record ha record di dettaglio in %1 (collegamento %2); cancellarli prima</translation>
    </message>
    <message>
        <source>the key cannot change while %1 holds detail records (link %2 prohibits it)</source>
        <translation>la chiave non può cambiare finché %1 contiene record di dettaglio (il collegamento %2 lo vieta)</translation>
    </message>
    <message>
        <source>the change would cascade into %1, which cannot be written</source>
        <translation>la modifica si propagherebbe a %1, che non si può scrivere</translation>
    </message>
    <message>
        <source>the order of %1 and %2 under sort order &apos;%3&apos; is not known (%4)</source>
        <translation>l&apos;ordine di %1 e %2 secondo l&apos;ordinamento &apos;%3&apos; non è noto (%4)</translation>
    </message>
    <message>
        <source>the character %1</source>
        <translation>il carattere %1</translation>
    </message>
    <message>
        <source>letters of different case</source>
        <translation>lettere maiuscole e minuscole</translation>
    </message>
    <message>
        <source>letters its language may sort as one</source>
        <translation>lettere che la sua lingua può ordinare come una sola</translation>
    </message>
    <message>
        <source>the letter pair %1, one letter in its language</source>
        <translation>la coppia di lettere %1, una sola lettera nella sua lingua</translation>
    </message>
    <message>
        <source>the key order of sort order &apos;%1&apos; is not known</source>
        <translation>l&apos;ordine delle chiavi dell&apos;ordinamento &apos;%1&apos; non è noto</translation>
    </message>
    <message>
        <source>%1: blob of field &apos;%2&apos;: %3</source>
        <translation>%1: file danneggiato: blob del campo &apos;%2&apos;: %3</translation>
    </message>
    <message>
        <source>the data lies outside the record but no position is stored</source>
        <translation>i dati stanno fuori dal record ma nessuna posizione è registrata</translation>
    </message>
    <message>
        <source>points past the end of the blob file</source>
        <translation>punta oltre la fine del file dei blob</translation>
    </message>
    <message>
        <source>points at a block of the wrong type</source>
        <translation>punta a un blocco del tipo sbagliato</translation>
    </message>
    <message>
        <source>length does not match</source>
        <translation>la lunghezza non corrisponde</translation>
    </message>
    <message>
        <source>graphic blob shorter than its header</source>
        <translation>blob grafico più corto della sua intestazione</translation>
    </message>
    <message>
        <source>runs past the end of the blob file</source>
        <translation>va oltre la fine del file dei blob</translation>
    </message>
    <message>
        <source>bad entry in a sub-allocated block</source>
        <translation>voce non valida in un blocco suddiviso</translation>
    </message>
    <message>
        <source>the sub-allocated entry does not match the record</source>
        <translation>la voce del blocco suddiviso non corrisponde al record</translation>
    </message>
    <message>
        <source>the table&apos;s files changed and can no longer be read as this table; open it again</source>
        <translation>i file della tabella sono cambiati e non si possono più leggere come questa tabella; aprirla di nuovo</translation>
    </message>
    <message>
        <source>the table was changed but cannot be read again (%1); open it again</source>
        <translation>la tabella è stata modificata ma non si può rileggere (%1); aprirla di nuovo</translation>
    </message>
    <message>
        <source>%1: nothing was changed: the primary index cannot be rewritten (%2)</source>
        <translation>%1: nulla è stato modificato: l&apos;indice primario non si può riscrivere (%2)</translation>
    </message>
    <message>
        <source>%1: the change could not be finished and could not be taken back; the table must be reopened%2</source>
        <translation>%1: la modifica non si è potuta completare e non si è potuta annullare; la tabella va riaperta%2</translation>
    </message>
    <message>
        <source>%1: the journal could not be retired; the change was taken back%2</source>
        <translation>%1: il giornale non si è potuto ritirare; la modifica è stata annullata%2</translation>
    </message>
    <message>
        <source>tag %1: node %2 is reached twice (the tree loops)</source>
        <translation>tag %1: il nodo %2 si raggiunge due volte (l&apos;albero forma un ciclo)</translation>
    </message>
    <message>
        <source>tag %1: sibling links of node %2 are wrong</source>
        <translation>tag %1: i collegamenti ai nodi vicini del nodo %2 sono sbagliati</translation>
    </message>
    <message>
        <source>tag %1: leaves at different depths</source>
        <translation>tag %1: foglie a profondità diverse</translation>
    </message>
    <message>
        <source>tag %1: entries out of order at record %2</source>
        <translation>tag %1: voci fuori ordine al record %2</translation>
    </message>
    <message>
        <source>tag %1: separator differs from the last key of node %2</source>
        <translation>tag %1: il separatore differisce dall&apos;ultima chiave del nodo %2</translation>
    </message>
    <message>
        <source>tag %1: empty interior node %2</source>
        <translation>tag %1: nodo interno %2 vuoto</translation>
    </message>
    <message>
        <source>tag %1: the last node of level %2 has a right sibling</source>
        <translation>tag %1: l&apos;ultimo nodo del livello %2 ha un vicino a destra</translation>
    </message>
    <message>
        <source>tag %1: page at %2 is reached twice (the tree loops)</source>
        <translation>tag %1: la pagina alla posizione %2 si raggiunge due volte (l&apos;albero forma un ciclo)</translation>
    </message>
    <message>
        <source>tag %1: page at %2 lacks a child</source>
        <translation>tag %1: alla pagina alla posizione %2 manca un figlio</translation>
    </message>
    <message>
        <source>tag %1: keys out of order at record %2</source>
        <translation>tag %1: chiavi fuori ordine al record %2</translation>
    </message>
    <message>
        <source>%1: update refused: %2</source>
        <translation>%1: modifica rifiutata: %2</translation>
    </message>
    <message>
        <source>%1: reindex refused: %2</source>
        <translation>%1: ricostruzione degli indici rifiutata: %2</translation>
    </message>
    <message>
        <source>%1: field &apos;%2&apos;</source>
        <translation>%1: campo &apos;%2&apos;</translation>
    </message>
    <message>
        <source>field %1</source>
        <translation>campo %1</translation>
    </message>
    <message>
        <source>%1 is given twice</source>
        <translation>%1 è indicato due volte</translation>
    </message>
    <message>
        <source>%1: a change to the table was interrupted; it can be read again once a user allowed to write it has opened it</source>
        <translation>%1: una modifica alla tabella è stata interrotta; si potrà leggere di nuovo quando un utente autorizzato a scriverla l&apos;avrà aperta</translation>
    </message>
    <message>
        <source>%1: the table file is gone</source>
        <translation>%1: il file della tabella non c&apos;è più</translation>
    </message>
    <message>
        <source>%1: another program replaced the table file; nothing was changed</source>
        <translation>%1: un altro programma ha sostituito il file della tabella; nulla è stato modificato</translation>
    </message>
    <message>
        <source>%1: the records are not in key order; the table needs a rebuild before records can be added or keys changed</source>
        <translation>%1: i record non sono in ordine di chiave; la tabella va ricostruita prima di poter aggiungere record o cambiare chiavi</translation>
    </message>
    <message>
        <source>%1: cannot open the blob file</source>
        <translation>%1: impossibile aprire il file dei blob</translation>
    </message>
    <message>
        <source>a lock file</source>
        <translation>un file di blocco</translation>
    </message>
    <message>
        <source>true</source>
        <translation>vero</translation>
    </message>
    <message>
        <source>false</source>
        <translation>falso</translation>
    </message>
    <message>
        <source>the stored limit</source>
        <translation>il limite registrato</translation>
    </message>
    <message>
        <source>unknown (code-page bytes in the tag header)</source>
        <translation>sconosciuta (byte della code page nell&apos;intestazione del tag)</translation>
    </message>
    <message>
        <source>tag %1: sorted by collation %2</source>
        <translation>tag %1: ordinato secondo la collazione %2</translation>
    </message>
    <message>
        <source>%1: the table says it has a structural index, but there is none beside it</source>
        <translation>%1: la tabella dice di avere un indice strutturale, ma accanto a lei non ce n&apos;è nessuno</translation>
    </message>
    <message>
        <source>%1: record %2: deletion mark %3 is neither blank nor &apos;*&apos;</source>
        <translation>%1: record %2: il segno di cancellazione %3 non è né uno spazio né &apos;*&apos;</translation>
    </message>
    <message>
        <source>%1%2</source>
        <comment>a folder ending in /, then what is wrong with a file in it</comment>
        <translation>%1%2</translation>
    </message>
    <message>
        <source>%1: record %2, field %3</source>
        <translation>%1: record %2, campo %3</translation>
    </message>
    <message>
        <source>record %1, field %2</source>
        <translation>record %1, campo %2</translation>
    </message>
    <message>
        <source>%1: truncated: %2 bytes at offset %3 lie past the end</source>
        <translation>%1: file danneggiato: troncato: %2 byte alla posizione %3 stanno oltre la fine</translation>
    </message>
    <message>
        <source>%1: records but no first block</source>
        <translation>%1: file danneggiato: ci sono record ma nessun primo blocco</translation>
    </message>
    <message>
        <source>%1: block chain points at block %2 beyond the %3 blocks of the file</source>
        <translation>%1: file danneggiato: la catena dei blocchi punta al blocco %2, oltre i %3 blocchi del file</translation>
    </message>
    <message>
        <source>%1: block chain loops at block %2</source>
        <translation>%1: file danneggiato: la catena dei blocchi forma un ciclo al blocco %2</translation>
    </message>
    <message>
        <source>%1: truncated: block %2 is past the end</source>
        <translation>%1: file danneggiato: troncato: il blocco %2 è oltre la fine</translation>
    </message>
    <message>
        <source>%1: truncated: the records of block %2 run past the end</source>
        <translation>%1: file danneggiato: troncato: i record del blocco %2 vanno oltre la fine</translation>
    </message>
    <message>
        <source>%1: code page %2 (%3) is not supported</source>
        <translation>%1: file danneggiato: la code page %2 (%3) non è supportata</translation>
    </message>
    <message>
        <source>code-page mark %1</source>
        <translation>contrassegno della code page %1</translation>
    </message>
    <message>
        <source>language driver %1</source>
        <translation>driver di lingua %1</translation>
    </message>
    <message>
        <source>%1: a journal is already there; the table was not changed%2</source>
        <translation>%1: c&apos;è già un giornale; la tabella non è stata modificata%2</translation>
    </message>
    <message>
        <source>the change would cascade into %1, which cannot be written (%2)</source>
        <translation>la modifica si propagherebbe a %1, che non può essere scritta (%2)</translation>
    </message>
    <message>
        <source>the change cannot be carried on into %1, which holds detail records of it (link %2)</source>
        <translation>la modifica non può essere propagata anche a %1, che ne contiene record di dettaglio (collegamento %2)</translation>
    </message>
    <message>
        <source>the key cannot change while the table holds detail records of its own (link %1)</source>
        <translation>la chiave non può cambiare finché la tabella contiene record di dettaglio propri (collegamento %1)</translation>
    </message>
    <message>
        <source>the detail tables the key change cascades into kept changing</source>
        <translation>le tabelle di dettaglio in cui si propaga la modifica della chiave hanno continuato a cambiare</translation>
    </message>
    <message>
        <source>%1: cannot change detail records: %2</source>
        <translation>%1: impossibile modificare i record di dettaglio: %2</translation>
    </message>
    <message>
        <source>tag %1: entries out of order at entry %2 (the index is out of date, or sorted by a collation other than MACHINE)</source>
        <translation>tag %1: voci fuori ordine alla voce %2 (l&apos;indice non è aggiornato, o è ordinato secondo una collazione diversa da MACHINE)</translation>
    </message>
    <message>
        <source>tag %1: entry %2 is record %3, which the table does not have (the index is out of date)</source>
        <translation>tag %1: la voce %2 è il record %3, che la tabella non ha (l&apos;indice non è aggiornato)</translation>
    </message>
    <message>
        <source>tag %1: record %2 has more than one entry (the index is out of date)</source>
        <translation>tag %1: il record %2 ha più di una voce (l&apos;indice non è aggiornato)</translation>
    </message>
    <message>
        <source>tag %1: entry %2 is record %3, which does not belong in it (the index is out of date)</source>
        <translation>tag %1: la voce %2 è il record %3, che non gli appartiene (l&apos;indice non è aggiornato)</translation>
    </message>
    <message>
        <source>tag %1: entry %2 is record %3 under another key than the record&apos;s (the index is out of date, or sorted by a collation other than MACHINE)</source>
        <translation>tag %1: la voce %2 è il record %3 sotto una chiave diversa da quella del record (l&apos;indice non è aggiornato, o è ordinato secondo una collazione diversa da MACHINE)</translation>
    </message>
    <message>
        <source>tag %1: the entry of record %2 belongs to record %3, the first with its key (the index is out of date)</source>
        <translation>tag %1: la voce del record %2 spetta al record %3, il primo con la sua chiave (l&apos;indice non è aggiornato)</translation>
    </message>
    <message>
        <source>tag %1: no entry for record %2 and %3 more (the index is out of date)</source>
        <translation>tag %1: manca la voce del record %2 e di altri %3 (l&apos;indice non è aggiornato)</translation>
    </message>
    <message>
        <source>the table file keeps being replaced by another program</source>
        <translation>il file della tabella continua a essere sostituito da un altro programma</translation>
    </message>
</context>
</TS>
