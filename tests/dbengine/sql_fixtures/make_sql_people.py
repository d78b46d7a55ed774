# Writes sql_people.dbf with python3-dbf (an independent writer): the rows of the in-memory
# table of sql_test.cpp that a dBASE III table can hold, with blank N/D and "?" L as nulls and
# record 5 deleted.   /usr/bin/python3 make_sql_people.py sql_people.dbf
import dbf, datetime, sys
out = sys.argv[1]
t = dbf.Table(out, 'NOME C(10); CITTA C(10); ETA N(6,1); NATO D; SOCIO L', dbf_type='db3', codepage='cp1252')
t.open(dbf.READ_WRITE)
rows = [
  ('Rossi', 'Milano', 40, datetime.date(1995,12,25), True),
  ('rossi', 'Roma', 25, datetime.date(2005,1,2), False),
  ('Bianchi', '', None, None, None),
  ('Rossini', 'Milano', 7, datetime.date(1950,6,1), True),
  ('Verdi', 'Torino', -3.5, datetime.date(2049,12,31), False),
  ('Rossi', 'Milano', 40, datetime.date(1995,12,25), True),
  ('Nicolò', 'Napoli', 100, datetime.date(2000,2,29), True),
  ('', 'Bari', 0, datetime.date(1999,1,1), False),
]
for r in rows:
    t.append(r)
dbf.delete(t[5])
t.close()
