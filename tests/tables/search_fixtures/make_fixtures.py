#!/usr/bin/python3
# Writes the command tests' tables with an independent writer (python3-dbf):
#   /usr/bin/python3 make_fixtures.py [DIR]      (default: this script's folder)
# CLIENTI.DBF  dBASE III, cp1252: text, date, numbers, logical and a 10-character field name;
#              a blank row for the null values; three 25 December dates a century apart.
# VUOTA.DBF    the same fields, no records.
import datetime
import os
import sys

import dbf

out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
FIELDS = "NOME C(20); CITTA C(15); NATO D; ETA N(3,0); SALDO N(8,2); ATTIVO L; CODICEFISC C(16)"
ROWS = [
    ("Rossi Mario", "Roma", datetime.date(1995, 12, 25), 29, 100.5, True, "RSSMRA95T25H501"),
    ("Bianchi Anna", "Milano", datetime.date(1919, 12, 25), 104, -20.25, False, "BNCNNA19T65F205"),
    ("Rossi Luca", "Torino", datetime.date(2019, 12, 25), 5, 0, True, "RSSLCU19T25L219"),
    ("Verdi Città", "Napoli", datetime.date(1980, 1, 2), 44, 1234.0, False, "VRDCTT80A02F839"),
    ('Dell"Orto', "Bari", datetime.date(1970, 6, 30), 55, 7.75, True, "DLLRTO70H30A662"),
    ("Rosa Bruna", "Roma", datetime.date(1995, 12, 26), 29, 99.99, False, "RSOBRN95T66H501"),
    (None, None, None, None, None, None, None),
]


def make(name, rows):
    path = os.path.join(out, name)
    t = dbf.Table(path, FIELDS, dbf_type="db3", codepage="cp1252")
    t.open(dbf.READ_WRITE)
    for r in rows:
        if r[0] is None:
            t.append()  # every field blank
        else:
            t.append(r)
    t.close()


make("CLIENTI.DBF", ROWS)
make("VUOTA.DBF", [])
