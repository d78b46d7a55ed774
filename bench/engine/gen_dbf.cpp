// Writes a big dBASE III table with Italian-looking data for the benchmarks, and the same rows as
// CSV for importing into other tools. Deterministic: the same count gives the same file.
//   gen_dbf OUT.dbf COUNT [OUT.csv]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Field {
  const char* name;
  char type;
  int len, dec;
};

// The lengths add up to 131, which with the deletion mark makes records of 132 bytes. The put()
// calls in main repeat this order and these widths by hand, so a change here must be made there
// too.
const Field kFields[] = {
    {"ID", 'N', 8, 0},      {"NOME", 'C', 20, 0},    {"COGNOME", 'C', 25, 0},
    {"CITTA", 'C', 20, 0},  {"PROV", 'C', 2, 0},     {"CAP", 'C', 5, 0},
    {"NASCITA", 'D', 8, 0}, {"SALDO", 'N', 12, 2},   {"ATTIVO", 'L', 1, 0},
    {"NOTE", 'C', 30, 0},
};
const int kFieldCount = sizeof(kFields) / sizeof(kFields[0]);

const char* kNomi[] = {"Mario", "Luigi", "Giuseppe", "Giovanni", "Anna", "Maria", "Francesca",
                       "Paola", "Marco", "Luca", "Andrea", "Giulia", "Sara", "Matteo", "Elena",
                       "Alessandro", "Chiara", "Stefano", "Roberta", "Davide", "Martina",
                       "Simone", "Valentina", "Federico", "Silvia", "Lorenzo", "Laura",
                       "Massimo", "Barbara", "Antonio", "Manuela", "Carlo"};
// Six of the 44 surnames begin with "Ma" and one is "Rossi", the keys the benchmarks search for,
// so about 14 % and 2 % of the records match. Changing the list changes those shares.
const char* kCognomi[] = {"Rossi", "Russo", "Ferrari", "Esposito", "Bianchi", "Romano",
                          "Colombo", "Ricci", "Marino", "Greco", "Bruno", "Gallo", "Conti",
                          "De Luca", "Mancini", "Costa", "Giordano", "Rizzo", "Lombardi",
                          "Moretti", "Barbieri", "Fontana", "Santoro", "Mariani", "Rinaldi",
                          "Caruso", "Ferrara", "Galli", "Martini", "Leone", "Longo", "Gentile",
                          "Martinelli", "Vitale", "Lombardo", "Serra", "Coppola", "De Santis",
                          "D'Angelo", "Marchetti", "Parisi", "Villa", "Conte", "Ferraro"};
const char* kCitta[] = {"Roma", "Milano", "Napoli", "Torino", "Palermo", "Genova", "Bologna",
                        "Firenze", "Bari", "Catania", "Venezia", "Verona", "Messina", "Padova",
                        "Trieste", "Brescia", "Parma", "Taranto", "Prato", "Modena",
                        "Reggio Calabria", "Perugia", "Livorno", "Ravenna", "Cagliari",
                        "Foggia", "Rimini", "Salerno", "Ferrara", "Sassari", "Forlì", "Città di Castello"};
// Runs parallel to kCitta: entry 30 is Forlì there and FC here. main draws one index below 32 for
// both, so both lists must keep 32 entries in the same order.
const char* kProv[] = {"RM", "MI", "NA", "TO", "PA", "GE", "BO", "FI", "BA", "CT", "VE", "VR",
                       "ME", "PD", "TS", "BS", "PR", "TA", "PO", "MO", "RC", "PG", "LI", "RA",
                       "CA", "FG", "RN", "SA", "FE", "SS", "FC", "PG"};
const char* kNote[] = {"", "cliente storico", "pagamento a 30 giorni", "", "sollecitare",
                       "", "nuovo cliente", "", "fornitore", "", "verificare indirizzo", ""};

// N is deduced from the array, so a list can grow without touching the calls, though another
// length changes which entry each draw selects.
template <size_t N>
const char* pick(const char* (&a)[N], uint64_t r) { return a[r % N]; }

// Xorshift state. It must start at something other than zero, because shifts and XORs of zero give
// zero for ever.
uint64_t rng = 0x9E3779B97F4A7C15ull;
uint64_t next() {
  rng ^= rng << 13;
  rng ^= rng >> 7;
  rng ^= rng << 17;
  return rng;
}

// UTF-8 to Windows-1252 for the few accented letters used here.
std::string toCp1252(const char* s) {
  // Letters from U+00C0 to U+00FF are 0xC3 plus one byte in UTF-8, and that byte plus 0x40 is
  // their 1252 code: ì is C3 AC, and AC + 40 = EC. Other bytes pass unchanged, which is right for
  // ASCII.
  std::string out;
  for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
    if (*p == 0xC3 && p[1]) {
      out.push_back(char(p[1] + 0x40));
      ++p;
    } else {
      out.push_back(char(*p));
    }
  }
  return out;
}

// Writes `v` into the next `len` bytes and moves `pos` past them. Longer text is cut and shorter
// text padded, so the record never changes size: "42" in 8 bytes, right-aligned, becomes six
// blanks and 42.
void put(std::string& rec, size_t& pos, const std::string& v, int len, bool right) {
  std::string s = v.substr(0, size_t(len));
  std::string pad(size_t(len) - s.size(), ' ');
  rec.replace(pos, size_t(len), right ? pad + s : s + pad);
  pos += size_t(len);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: gen_dbf OUT.dbf COUNT [OUT.csv]\n");
    return 2;
  }
  long count = std::atol(argv[2]);
  FILE* f = std::fopen(argv[1], "wb");
  FILE* csv = argc > 3 ? std::fopen(argv[3], "wb") : nullptr;
  if (!f || (argc > 3 && !csv)) {
    std::perror("open");
    return 1;
  }
  int recLen = 1;
  for (const Field& fd : kFields) recLen += fd.len;
  // A 32-byte prologue, 32 bytes for each of the ten fields and the 0x0D terminator: 32 + 320 + 1
  // = 353, stored below as the bytes 0x61 and 0x01.
  int headerLen = 32 + 32 * kFieldCount + 1;
  unsigned char h[32] = {0};
  h[0] = 0x03;
  // A fixed last-update date instead of today's, so that the output depends on the count alone.
  h[1] = 124; h[2] = 12; h[3] = 22;
  std::memcpy(h + 4, &count, 4);
  h[8] = uint8_t(headerLen & 0xFF); h[9] = uint8_t(headerLen >> 8);
  h[10] = uint8_t(recLen & 0xFF); h[11] = uint8_t(recLen >> 8);
  h[29] = 0x57;  // Windows ANSI (1252)
  std::fwrite(h, 1, 32, f);
  int off = 1;
  for (const Field& fd : kFields) {
    unsigned char d[32] = {0};
    // At most 10 characters are copied into a zeroed descriptor, so the 11-byte name always ends
    // in a zero.
    std::strncpy((char*)d, fd.name, 10);
    d[11] = uint8_t(fd.type);
    std::memcpy(d + 12, &off, 4);
    d[16] = uint8_t(fd.len);
    d[17] = uint8_t(fd.dec);
    std::fwrite(d, 1, 32, f);
    off += fd.len;
  }
  std::fputc(0x0D, f);
  if (csv) std::fprintf(csv, "ID,NOME,COGNOME,CITTA,PROV,CAP,NASCITA,SALDO,ATTIVO,NOTE\n");
  std::string rec(size_t(recLen), ' ');
  char buf[64];
  for (long i = 0; i < count; ++i) {
    size_t pos = 1;
    rec[0] = ' ';
    // One draw serves the whole record, each field taking its own shift of it. Record i therefore
    // depends only on i, and a smaller table equals the beginning of a larger one.
    uint64_t r = next();
    std::snprintf(buf, sizeof buf, "%ld", i + 1);
    std::string id = buf;
    std::string nome = pick(kNomi, r);
    std::string cognome = pick(kCognomi, r >> 8);
    int ci = int((r >> 16) % 32);
    std::string citta = toCp1252(kCitta[ci]);
    std::string prov = kProv[ci];
    std::snprintf(buf, sizeof buf, "%05d", int((r >> 24) % 100000));
    std::string cap = buf;
    // Years run from 1930 to 2009, and days stop at 28 so that each date exists in whichever month
    // is drawn.
    int y = 1930 + int((r >> 32) % 80), m = 1 + int((r >> 40) % 12), d = 1 + int((r >> 44) % 28);
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    std::string nascita = buf;
    // Only 14 bits are left after the shift; about one record in 97 gets a blank date.
    bool blankDate = (r >> 50) % 97 == 0;
    // The cast comes before the subtraction because an unsigned difference would wrap below zero.
    // Balances run from -5000.00 to 14999.99.
    double saldo = double(int64_t((r >> 20) % 2000000) - 500000) / 100.0;
    std::snprintf(buf, sizeof buf, "%.2f", saldo);
    std::string saldoS = buf;
    bool attivo = (r >> 52) & 1;
    std::string note = pick(kNote, r >> 56);
    put(rec, pos, id, 8, true);
    put(rec, pos, nome, 20, false);
    put(rec, pos, cognome, 25, false);
    put(rec, pos, citta, 20, false);
    put(rec, pos, prov, 2, false);
    put(rec, pos, cap, 5, false);
    put(rec, pos, blankDate ? std::string() : nascita, 8, false);
    put(rec, pos, saldoS, 12, true);
    put(rec, pos, attivo ? "T" : "F", 1, false);
    put(rec, pos, note, 30, false);
    std::fwrite(rec.data(), 1, rec.size(), f);
    if (csv) {
      // The CSV keeps the city in UTF-8, while the table has it in 1252. No list entry holds a
      // comma, a double quote or a line break, so nothing is escaped; an entry with one would need
      // it.
      std::string citU = kCitta[ci];
      std::fprintf(csv, "%s,%s,\"%s\",\"%s\",%s,%s,%s,%s,%s,%s\n", id.c_str(), nome.c_str(),
                   cognome.c_str(), citU.c_str(), prov.c_str(), cap.c_str(),
                   blankDate ? "" : nascita.c_str(), saldoS.c_str(), attivo ? "1" : "0",
                   note.c_str());
    }
  }
  // The end-of-file mark that dBASE puts after the last record; the header's count does not
  // include it.
  std::fputc(0x1A, f);
  std::fclose(f);
  if (csv) std::fclose(csv);
  return 0;
}
