// The catalogue of the engine's messages: one line per code, its English text with %1..%9 for
// the arguments. Included with DBE_MESSAGE(code, text) defined; DBE_TEXT marks the text for
// Qt's lupdate (context "DbEngine") and is the text itself here.
//
// A new code goes at the end of its group with its English text; then run the build target
// update-translations and give it its Italian text in src/engine/translations/engine_it.ts.
// No include guard: this file is meant to be included more than once.

// Files and tables
DBE_MESSAGE(FileNotFound, DBE_TEXT("DbEngine", "%1: file not found"))
DBE_MESSAGE(DirectoryNotTable, DBE_TEXT("DbEngine", "%1: is a directory, not a table"))
DBE_MESSAGE(TableEncrypted, DBE_TEXT("DbEngine", "%1: the table is password-protected (encrypted); it cannot be read without its password"))
// A file whose contents contradict themselves or its size (CorruptFile): the file, then what.
DBE_MESSAGE(DamagedFile, DBE_TEXT("DbEngine", "%1: %2"))

// Writes
DBE_MESSAGE(InsertRefused, DBE_TEXT("DbEngine", "%1: insert refused: %2"))
DBE_MESSAGE(DeleteRefused, DBE_TEXT("DbEngine", "%1: delete refused: %2"))
DBE_MESSAGE(EditRefused, DBE_TEXT("DbEngine", "%1: field %2 cannot be edited: %3"))

// Values typed by the user
DBE_MESSAGE(NotAnInteger, DBE_TEXT("DbEngine", "'%1' is not a valid integer value"))
DBE_MESSAGE(NotANumber, DBE_TEXT("DbEngine", "'%1' is not a valid floating point value"))
DBE_MESSAGE(NotABoolean, DBE_TEXT("DbEngine", "'%1' is not a valid boolean value"))
DBE_MESSAGE(NotADate, DBE_TEXT("DbEngine", "'%1' is not a valid date value"))
DBE_MESSAGE(NotATime, DBE_TEXT("DbEngine", "'%1' is not a valid time value"))
DBE_MESSAGE(NotADateTime, DBE_TEXT("DbEngine", "'%1' is not a valid date and time value"))
DBE_MESSAGE(NotSettableFromText, DBE_TEXT("DbEngine", "Field '%1' cannot be set from text"))

// Paradox validity checks and referential integrity: the table, what was asked, why not.
DBE_MESSAGE(PxCheckRefusedInsert, DBE_TEXT("DbEngine", "%1: cannot add a record: %2"))
DBE_MESSAGE(PxCheckRefusedEdit, DBE_TEXT("DbEngine", "%1: cannot change a record: %2"))
DBE_MESSAGE(PxCheckRefusedDelete, DBE_TEXT("DbEngine", "%1: cannot delete records: %2"))
DBE_MESSAGE(PxValUnwritable, DBE_TEXT("DbEngine", "%1: nothing was changed: the validity file (.VAL) cannot be written (%2)"))
DBE_MESSAGE(PxLinkedTableMissing, DBE_TEXT("DbEngine", "%1: the table %2 named by the validity file (.VAL) is missing or does not have the fields it names"))
DBE_MESSAGE(PxLinkUnreadable, DBE_TEXT("DbEngine", "%1: the validity file of the linked table %2 cannot be read: %3"))
DBE_MESSAGE(PxSortOrderRefused, DBE_TEXT("DbEngine", "%1: the key cannot be placed under sort order '%2', the change is refused: %3"))
