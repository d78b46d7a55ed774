#!/usr/bin/python3
# Writes the table-window test tables with python3-dbf (an independent writer).
# Run: /usr/bin/python3 tests/tables/arcform_fixtures.py  (from anywhere; writes beside itself)
import datetime
import os

import dbf

HERE = os.path.dirname(os.path.abspath(__file__))
FIELDS = 'NOME C(20); CITTA C(15); ETA N(3,0); NATO D; ATTIVO L'


def make(name, rows, fields=FIELDS):
    path = os.path.join(HERE, name)
    if os.path.exists(path):
        os.remove(path)
    t = dbf.Table(path, fields, codepage='cp1252', dbf_type='db3')
    t.open(dbf.READ_WRITE)
    for r in rows:
        t.append(r)
    t.close()


# Five people, one with a quote in the name.
make('arcform_people.dbf', [
    ('Rossi Mario', 'Milano', 45, datetime.date(1979, 3, 14), True),
    ('Bianchi Anna', 'Roma', 32, datetime.date(1992, 11, 2), False),
    ('Verdi Luca', 'Torino', 51, datetime.date(1973, 6, 30), True),
    ("D'Amico Sara", 'Napoli', 28, datetime.date(1996, 1, 9), True),
    ('Esposito Gino', 'Bari', 67, datetime.date(1957, 8, 21), False),
])
make('arcform_empty.dbf', [])
# Enough rows that a window shows only a small part of them.
make('grid_many.dbf', [('R%05d' % i, i) for i in range(3000)], 'CODICE C(6); NUM N(5,0)')
