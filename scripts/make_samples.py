#!/usr/bin/python3
"""Writes the demo tables in samples/ with Debian's python3-dbf (an independent writer).

Run with /usr/bin/python3 (the system Python that has python3-dbf):
    /usr/bin/python3 scripts/make_samples.py
"""
import datetime
import os

import dbf

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'samples')

CLIENTI = [
    ('C00001', 'Rossi & Figli S.n.c.', 'Via Garibaldi 12', 'Torino', 'TO', 15000.00,
     datetime.date(1994, 3, 14), True, 'Cliente storico.\r\nPaga a 60 giorni, fine mese.'),
    ('C00002', 'Ferramenta Bianchi', 'Corso Italia 3', 'Milano', 'MI', 2500.50,
     datetime.date(1995, 7, 1), True, 'Consegne solo al mattino.'),
    ('C00003', 'Caffè Esposito', 'Piazza del Plebiscito 7', 'Napoli', 'NA', 800.00,
     datetime.date(1996, 1, 22), True, ''),
    ('C00004', 'Società Agricola Colombo', 'Strada Provinciale 45', 'Forlì', 'FC', 42000.00,
     datetime.date(1993, 11, 5), True, 'Fido rivisto a gennaio.\r\nReferente: sig.ra Colombo.'),
    ('C00005', 'Tipografia Ricci', "Via dell'Orso 19", 'Bologna', 'BO', 0.00,
     datetime.date(1997, 5, 30), False, 'Attività cessata nel 1998.'),
    ('C00006', 'Marino Elettrodomestici', 'Viale Europa 101', 'Bari', 'BA', 12750.75,
     datetime.date(1995, 9, 18), True, ''),
    ('C00007', 'Gallo Trasporti S.r.l.', 'Via Roma 2', 'Cuneo', 'CN', 30000.00,
     datetime.date(1994, 12, 1), True, 'Ritiro merce il venerdì.'),
    ('C00008', 'Pasticceria Conti', 'Via Etnea 250', 'Catania', 'CT', 1200.00,
     datetime.date(1998, 2, 14), True, 'Ordini più grandi sotto Natale.'),
    ('C00009', 'De Luca Assicurazioni', 'Lungarno Vespucci 8', 'Firenze', 'FI', 5000.00,
     None, True, ''),
    ('C00010', 'Mancini Ottica', 'Via Nazionale 66', 'Roma', 'RM', 3300.00,
     datetime.date(1996, 10, 10), True, 'Sconto 5% concordato.'),
    ('C00011', 'Costa Legnami', 'Via del Porto 14', 'Genova', 'GE', 18000.00,
     datetime.date(1993, 4, 2), True, ''),
    ('C00012', 'Fontana Vini', 'Località Castello 1', 'Montalcino', 'SI', 9600.00,
     datetime.date(1997, 8, 27), True, 'Annata 1990 esaurita.'),
]

ARTICOLI = [
    ('A-100', 'Vite a testa esagonale M8', 'PZ', 0.12, 5000),
    ('A-101', 'Dado M8 zincato', 'PZ', 0.05, 12000),
    ('A-205', 'Chiave inglese 250 mm', 'PZ', 14.90, 35),
    ('B-010', 'Caffè in grani 1 kg', 'KG', 11.50, 120),
    ('B-011', 'Zucchero di canna 500 g', 'PZ', 1.80, 300),
    ('C-300', 'Risma carta A4 80 g', 'PZ', 4.20, 800),
    ('C-301', 'Toner per stampante laser', 'PZ', 62.00, 12),
    ('D-001', 'Olio extravergine 1 l', 'LT', 8.75, 0),
]


def remove(*names):
    for n in names:
        p = os.path.join(HERE, n)
        if os.path.exists(p):
            os.remove(p)


def clienti():
    remove('clienti.dbf', 'clienti.dbt')
    t = dbf.Table(os.path.join(HERE, 'clienti.dbf'),
                  'CODICE C(6); RAGSOC C(30); INDIRIZZO C(30); CITTA C(20); PROV C(2); '
                  'FIDO N(10,2); DATAINS D; ATTIVO L; NOTE M',
                  dbf_type='db3', codepage='cp1252')
    t.open(dbf.READ_WRITE)
    for row in CLIENTI:
        t.append(row)
    t.close()


def articoli():
    remove('ARTICOLI.DBF')
    t = dbf.Table(os.path.join(HERE, 'ARTICOLI.DBF'),
                  'CODART C(8); DESCRIZ C(40); UM C(2); PREZZO N(9,2); GIACENZA N(7,0)',
                  dbf_type='db3', codepage='cp1252')
    t.open(dbf.READ_WRITE)
    for row in ARTICOLI:
        t.append(row)
    t.close()


if __name__ == '__main__':
    os.makedirs(HERE, exist_ok=True)
    clienti()
    articoli()
