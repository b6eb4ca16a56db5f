// Standard identities (friend, hostile, ...) on the globe: the code the window
// gave each object's key, the look every drawing asks for (colour, APP-6D
// symbol, context letter) and the identity menu that sends the user's choice.
// Loaded before the drawing scripts; they draw through ZEF.APP6.bagla.
(function () {
  'use strict';
  var Z = window.__ZEF;
  var C = window.Cesium;
  var ZEF = window.ZEF;
  if (!Z || !C) return;

  var PROJE_ONEK = 'proje:';
  var CANLI_ONEKLER = ['fr24:', 'ais:', 'asterix:', 'openaip:', 'sat:'];
  var ANAHTAR_AZAMI = 300;
  var KIMLIKLER = [['0', 'Beklemede'], ['1', 'Bilinmiyor'], ['2', 'Varsayılan Dost'], ['3', 'Dost'],
    ['4', 'Tarafsız'], ['5', 'Şüpheli'], ['6', 'Düşman']];
  var BAGLAMLAR = [['0', 'Gerçek'], ['1', 'Tatbikat'], ['2', 'Simülasyon']];
  var OZEL_AD = { '15': 'Joker', '16': 'Faker' };

  // ---- codes and keys, as the window writes them -------------------------
  function isMap(v) { return !!v && typeof v === 'object' && !Array.isArray(v); }
  // The window's "empty": null, false, zero, "", an empty list or map.
  function empty(v) {
    if (v === undefined || v === null || v === false || v === 0 || v === '') return true;
    if (Array.isArray(v)) return v.length === 0;
    if (isMap(v)) return Object.keys(v).length === 0;
    return false;
  }
  function gecerli(kod) { return typeof kod === 'string' && /^[0-2][0-6]$/.test(kod); }
  function etiket(kod) {
    if (!gecerli(kod)) return 'Otomatik';
    var t = KIMLIKLER[+kod.charAt(1)][1];
    if (kod.charAt(0) !== '0') t = BAGLAMLAR[+kod.charAt(0)][1] + ' · ' + t;
    if (OZEL_AD[kod]) t += ' (' + OZEL_AD[kod] + ')';
    return t;
  }
  function uzunluk(s) { var n = 0; for (var ch of s) n++; return n; }  // code points, not UTF-16 units
  function canliMi(key) {
    if (typeof key !== 'string') return false;
    var n = uzunluk(key);
    if (n < 1 || n > ANAHTAR_AZAMI) return false;
    return CANLI_ONEKLER.some(function (p) { return key.indexOf(p) === 0; });
  }
  // A value as the window's key text writes it: whole numbers without a
  // fraction or exponent at any size, other doubles in their shortest form
  // (below 1e-4 with a two-digit exponent: 1e-05).
  function jsMetin(v) {
    if (typeof v === 'number' && Number.isInteger(v)) return Math.abs(v) < 1e21 ? String(v) : BigInt(v).toString();
    if (typeof v === 'number' && isFinite(v) && Math.abs(v) < 1e-4) return v.toExponential().replace(/e([+-])(\d)$/, 'e$10$2');
    if (Array.isArray(v) || isMap(v)) return JSON.stringify(v);
    return String(v);
  }
  // The key of a project record from its descriptor {liste, client_id, id, index}.
  function anahtar(kaynak) {
    if (!isMap(kaynak) || empty(kaynak.liste)) return null;
    var head = PROJE_ONEK + jsMetin(kaynak.liste);
    if (!empty(kaynak.client_id)) return head + ':c:' + jsMetin(kaynak.client_id);
    var id = kaynak.id;
    if (id !== undefined && id !== null && id !== '') return head + ':i:' + jsMetin(id);
    var ix = kaynak.index;
    if (ix === undefined || ix === null) return null;
    return head + ':n:' + jsMetin(ix);
  }

  // ---- what the page was told --------------------------------------------
  var told = Object.create(null);    // key -> code the window confirmed ('' = automatic)
  var chosen = Object.create(null);  // key -> the user's choice the window has not answered yet
  var bases = Object.create(null);   // project key -> the record's own code, from its last drawing
  var toldOn = Object.create(null);  // project key -> the drawn base when the window told

  function kod(key) {
    key = Z.text(key);
    var k = key in chosen ? chosen[key] : key in told ? told[key] : bases[key];
    return gecerli(k) ? k : '';
  }

  // The look of a code, or null for the automatic look.
  var TUR = { '0': 'unknown', '1': 'unknown', '2': 'friend', '3': 'friend', '4': 'neutral', '5': 'hostile', '6': 'hostile' };
  var RENK = { friend: '#1e90ff', neutral: '#2ecc40', unknown: '#ffdc00', hostile: '#ff3030' };
  var DOLGU = { friend: '#80e0ff', neutral: '#aaffaa', unknown: '#ffff80', hostile: '#ff8080' };
  var looks = Object.create(null);
  function gorunumKod(code) {
    if (!gecerli(code)) return null;
    if (looks[code]) return looks[code];
    var b = code.charAt(0), d = code.charAt(1);
    var tur = TUR[d];
    var harf = b === '1' ? (code === '15' ? 'J' : code === '16' ? 'K' : 'X') : b === '2' ? 'S' : '';
    var look = { kod: code, tur: tur, renk: RENK[tur], renkC: C.Color.fromCssColorString(RENK[tur]),
      dolgu: DOLGU[tur], harf: harf, kesikli: d === '0' || d === '2' || d === '5', etiket: etiket(code) };
    looks[code] = look;
    return look;
  }
  function gorunum(key) { return gorunumKod(kod(key)); }

  // ---- APP-6D symbols -----------------------------------------------------
  // Every APP-6D symbol of the page is drawn by milsymbol from its SIDC. One
  // image per SIDC and options: thousands of tracks share a few dozen images.
  var images = Object.create(null);
  var offsets = Object.create(null);  // image -> pixel offset that puts its anchor on the position
  var NO_OFFSET = new C.Cartesian2(0, 0);
  function kayma(img) { return (img && offsets[img]) || NO_OFFSET; }
  function sembol(sidc, opts) {
    var o = opts || {};
    var key = Z.text(sidc) + '|' + Object.keys(o).sort().map(function (k) { return k + '=' + Z.text(o[k]); }).join(',');
    if (key in images) return images[key];
    var img = null;
    if (/^\d{20}$/.test(Z.text(sidc)) && window.ms && window.ms.Symbol) {
      try {
        var s = new window.ms.Symbol(Z.text(sidc), o);
        img = s.isValid() ? s.toDataURL() : null;
        // The symbol's own anchor (its frame's centre) is not the image's centre
        // once a direction arrow or a modifier widens the image.
        if (img) {
          var size = s.getSize(), anchor = s.getAnchor();
          offsets[img] = new C.Cartesian2(Math.round(size.width / 2 - anchor.x), Math.round(size.height / 2 - anchor.y));
        }
      } catch (err) { img = null; }
    }
    images[key] = img;
    return img;
  }
  function sembolSayisi() { return Object.keys(images).length; }

  // Headings in buckets of 10 degrees: a track turning by a degree keeps its image.
  function yonKovasi(h) {
    var n = typeof h === 'string' && h.trim() !== '' ? Number(h) : h;
    if (typeof n !== 'number' || !isFinite(n)) return null;
    return ((Math.round(n / 10) * 10) % 360 + 360) % 360;
  }

  // The identity code a symbol is drawn in: the told or chosen look, else the
  // record's own code; a code that is not valid draws the unknown frame and
  // is reported once.
  var reported = Object.create(null);
  function cizimKodu(look, ham) {
    if (look) return look.kod;
    if (empty(ham) || gecerli(ham)) return gecerli(ham) ? ham : '';
    var t = jsMetin(ham);
    if (!reported[t]) {
      reported[t] = true;
      console.warn('[APP6] geçersiz kimlik kodu "' + t + '": Bilinmiyor çerçevesi çiziliyor');
    }
    return '01';
  }

  var SIZE = { asset: 26, track: 20 };
  // simge's own shortcut past the generic key: it runs once per track and repaint.
  var quick = Object.create(null);
  // The symbol image of one of the page's kinds (see features/app6_nesneler.js)
  // in an identity, with the direction of movement when given; null when
  // milsymbol refuses the code, so the caller shows the application icon.
  function simge(tur, look, ham, yon) {
    var table = window.APP6_NESNE;
    var sidc = table ? table.sidc(tur, cizimKodu(look, ham)) : '';
    if (!sidc) return null;
    var track = tur === 'asterix' || tur === 'fr24' || tur === 'ais';
    var size = track ? SIZE.track : SIZE.asset;
    var q = sidc + '|' + size + '|' + (yon === null || yon === undefined ? '' : yon);
    if (q in quick) return quick[q];
    var o = { size: size };
    if (yon !== null && yon !== undefined) o.direction = yon;
    return (quick[q] = sembol(sidc, o));
  }

  // The application's own point, as an image: what a billboard shows when
  // milsymbol refuses a code.
  var dots = Object.create(null);
  function nokta(css) {
    var k = Z.text(css);
    if (dots[k]) return dots[k];
    var cv = document.createElement('canvas');
    cv.width = 14; cv.height = 14;
    var g = cv.getContext('2d');
    g.fillStyle = k; g.strokeStyle = '#fff'; g.lineWidth = 2;
    g.beginPath(); g.arc(7, 7, 5, 0, 2 * Math.PI); g.fill(); g.stroke();
    dots[k] = cv.toDataURL();
    return dots[k];
  }

  // A label with the context letter in front: "[X] Radar-1".
  function harfli(text, look) { return look && look.harf ? '[' + look.harf + '] ' + Z.text(text) : Z.text(text); }

  // The common painter of project drawings: `auto` holds the automatic look
  // (renk: a Cesium colour, alfa, dolgu: polygon fill alpha, etiket: label
  // text, etiketRenk, tur: the object's kind for its APP-6D symbol).
  function boya(e, look, auto) {
    var a = auto.alfa === undefined ? 1 : auto.alfa;
    var c = (look ? look.renkC : auto.renk).withAlpha(a);
    if (e.billboard && auto.tur !== undefined) {
      var img = simge(auto.tur, look, e.zefTeshisHam) || nokta((look ? look.renkC : auto.renk).toCssColorString());
      e.billboard.image = img;
      e.billboard.pixelOffset = kayma(img);
    }
    if (e.point) e.point.color = c;
    if (e.polyline) {
      e.polyline.material = auto.kesikli ? new C.PolylineDashMaterialProperty({ color: c }) : c;
    }
    if (e.polygon) {
      e.polygon.material = c.withAlpha(auto.dolgu === undefined ? 0.4 : auto.dolgu);
      if (e.polygon.outline && e.polygon.outline.getValue && e.polygon.outline.getValue()) e.polygon.outlineColor = c;
    }
    if (e.ellipse) e.ellipse.outlineColor = c.withAlpha(0.8 * a);
    if (e.label && auto.etiket !== undefined) {
      e.label.text = harfli(auto.etiket, look);
      if (auto.etiketRenk) e.label.fillColor = look ? look.renkC : auto.etiketRenk;
    }
  }

  // Entities by identity key, so one identity change repaints only its own
  // objects. Removed entities are dropped when met, and in a sweep once many
  // have been added since the last one.
  var index = Object.create(null);
  var added = 0;
  function alive(e) { return !!e.entityCollection && e.entityCollection.getById(e.id) === e && e.zefTeshisKey; }
  function unindex(e) {
    var list = e.zefIndexed && index[e.zefIndexed];
    if (list) {
      var at = list.indexOf(e);
      if (at >= 0) list.splice(at, 1);
      if (!list.length) delete index[e.zefIndexed];
    }
    e.zefIndexed = null;
  }
  function sweep() {
    added = 0;
    Object.keys(index).forEach(function (k) {
      var kept = index[k].filter(function (e) { return alive(e) && e.zefTeshisKey === k; });
      if (kept.length) index[k] = kept; else delete index[k];
    });
  }
  // Records an entity under its key with the painter that shows its identity.
  function kaydet(e, key, paint) {
    e.zefBoya = paint || null;
    if (e.zefIndexed === key && e.zefTeshisKey === key) return;
    if (e.zefIndexed) unindex(e);
    e.zefTeshisKey = key || null;
    if (!key) return;
    (index[key] || (index[key] = [])).push(e);
    e.zefIndexed = key;
    if (++added > 5000) sweep();
  }

  // Ties a drawn entity to its identity key and paints it now. `ref` is a live
  // key or a project record's descriptor; `base` is the record's own code.
  // A drawing that brings the record a new code of its own is newer than
  // what was told before it; the page drawing again from its cache (units,
  // symbology, a route selection, another user's record) is not.
  function bagla(e, ref, paint, base) {
    if (!e) return null;
    var key = null, kaynak = null;
    if (isMap(ref)) { kaynak = ref; key = anahtar(ref); } else if (typeof ref === 'string' && ref) key = ref;
    kaydet(e, key, paint);
    e.zefTeshisKaynak = kaynak;
    e.zefTeshisHam = base;
    if (key && kaynak) {
      var b = gecerli(base) ? base : '';
      bases[key] = b;
      if (key in told && toldOn[key] !== b) { delete told[key]; delete toldOn[key]; }
    }
    // Without a key the record's own code still shows.
    if (paint) paint(e, key ? gorunum(key) : gorunumKod(base));
    return key;
  }

  // Paints again the objects of these keys; the page draws once after.
  function yenile(keys) {
    var n = 0;
    keys.forEach(function (key) {
      var list = index[key];
      if (!list) return;
      list.slice().forEach(function (e) {
        if (!alive(e) || e.zefTeshisKey !== key) { unindex(e); return; }
        if (!e.zefBoya) return;
        try { e.zefBoya(e, gorunum(key)); n++; } catch (err) { console.error('[Teshis] boyanamadı', key, err); }
      });
    });
    if (n) Z.redraw();
    return n;
  }

  ZEF.APP6 = {
    // The window's confirmation (or clearing) of one key's identity.
    teshisUygula: function (key, code) {
      key = Z.text(key);
      code = gecerli(code) ? code : '';
      delete chosen[key];
      if (!code && canliMi(key)) delete told[key];
      else told[key] = code;
      // Only a project record has a drawn base; one not drawn yet takes its first drawing.
      if (key in bases) toldOn[key] = bases[key]; else delete toldOn[key];
      yenile([key]);
      return true;
    },
    // The whole live store: every live key not in it falls back to automatic.
    canliTeshisYukle: function (map) {
      if (typeof map === 'string') { try { map = JSON.parse(map); } catch (e) { map = null; } }
      if (!isMap(map)) return false;
      var changed = Object.create(null);
      Object.keys(told).forEach(function (k) { if (canliMi(k)) { changed[k] = true; delete told[k]; } });
      Object.keys(map).forEach(function (k) {
        if (canliMi(k) && gecerli(map[k])) { told[k] = map[k]; changed[k] = true; }
      });
      yenile(Object.keys(changed));
      return true;
    },
    kod: kod,
    RENK: RENK,
    gorunum: gorunum,
    gorunumKod: gorunumKod,
    sembol: sembol,
    sembolSayisi: sembolSayisi,
    kayma: kayma,
    simge: simge,
    cizimKodu: cizimKodu,
    yonKovasi: yonKovasi,
    nokta: nokta,
    harfli: harfli,
    boya: boya,
    bagla: bagla,
    kaydet: kaydet,
    anahtar: anahtar,
    etiket: etiket,
    gecerli: gecerli,
    canliMi: canliMi
  };

  // ---- the identity menu --------------------------------------------------
  var menu = null;
  function kapat() {
    var was = !!menu;
    if (menu && menu.parentNode) menu.parentNode.removeChild(menu);
    menu = null;
    return was;
  }

  function adOf(e) {
    var r = e.zefRecord || {};
    var t = e.zefTeshisAd || Z.text(e.name) || Z.text(r.name) || Z.text(r.callsign) || Z.text(r.isim);
    return Z.text(t).trim();
  }

  // The user's choice: shown at once, then sent; the window's apply or refresh
  // script confirms or undoes it.
  function sec(key, code, ad, kaynak) {
    chosen[key] = code;
    yenile([key]);
    var istek = { anahtar: key, kod: code, ad: ad };
    if (key.indexOf(PROJE_ONEK) === 0) istek.kaynak = kaynak;
    Z.send('onTeshisAta', istek);
    return istek;
  }

  function button(parent, text, cls, run) {
    var b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    if (cls) b.className = cls;
    b.addEventListener('click', function (ev) { ev.stopPropagation(); kapat(); run(); });
    parent.appendChild(b);
    return b;
  }

  // Opens the menu of a keyed entity at a screen position. A feature (shape,
  // obstacle, place) keeps its window menu as the first entry; any other
  // object keeps the map menu of the ground point under it, when there is one.
  function menuAc(e, screen, featureId, point) {
    kapat();
    var key = e && e.zefTeshisKey;
    if (!key) return false;
    var kaynak = e.zefTeshisKaynak;
    var ad = adOf(e);
    var now = kod(key);
    menu = document.createElement('div');
    menu.id = 'zefTeshisMenu';
    menu.className = 'zef-teshis-menu';
    menu.dataset.anahtar = key;
    var head = document.createElement('div');
    head.className = 'zef-teshis-baslik';
    head.textContent = Z.shown(ad || key);
    menu.appendChild(head);
    if (featureId) {
      button(menu, 'Nesne menüsü…', 'zef-teshis-nesne', function () {
        Z.send('featureRightClicked', { command: 'feature_right_click', id: featureId });
      });
    } else if (point) {
      button(menu, 'Harita menüsü…', 'zef-teshis-harita', function () {
        Z.send('rightClickReceived', { command: 'right_click', lat: point.lat, lon: point.lon, alt: point.alt });
      });
    }
    var grid = document.createElement('div');
    grid.className = 'zef-teshis-izgara';
    BAGLAMLAR.forEach(function (b) {
      var col = document.createElement('div');
      var h = document.createElement('div');
      h.className = 'zef-teshis-baglam';
      h.textContent = b[1];
      col.appendChild(h);
      KIMLIKLER.forEach(function (k) {
        var code = b[0] + k[0];
        var look = gorunumKod(code);
        var btn = button(col, etiket(code), 'zef-teshis-kod' + (code === now ? ' secili' : ''), function () {
          sec(key, code, ad, kaynak);
        });
        btn.dataset.kod = code;
        btn.style.borderLeftColor = look.renk;
      });
      grid.appendChild(col);
    });
    menu.appendChild(grid);
    var auto = button(menu, 'Otomatik', 'zef-teshis-kod zef-teshis-oto' + (now === '' ? ' secili' : ''), function () {
      sec(key, '', ad, kaynak);
    });
    auto.dataset.kod = '';
    document.body.appendChild(menu);
    var x = screen && isFinite(screen.x) ? screen.x : 20, y = screen && isFinite(screen.y) ? screen.y : 20;
    menu.style.left = Math.max(0, Math.min(x, window.innerWidth - menu.offsetWidth - 4)) + 'px';
    menu.style.top = Math.max(0, Math.min(y, window.innerHeight - menu.offsetHeight - 4)) + 'px';
    Z.redraw();
    return true;
  }
  // Any press outside the menu closes it. The globe takes pointer events and
  // cancels them, so no mousedown ever follows on the canvas: pointerdown does.
  document.addEventListener('pointerdown', function (ev) {
    if (menu && !menu.contains(ev.target)) kapat();
  }, true);
  // Escape wherever the keyboard is, the globe's canvas included.
  window.addEventListener('keydown', function (ev) {
    if (menu && ev.key === 'Escape') kapat();
  }, true);

  ZEF.Teshis = {
    // Back to what the window told: a choice it refused does not stay.
    tazele: function () {
      var was = Object.keys(chosen);
      chosen = Object.create(null);
      yenile(was);
      return true;
    },
    menuAc: menuAc,
    kapat: kapat,
    sec: sec
  };

  // A right click on an object with an identity key opens its menu; the map
  // menu of the point under it, or a feature's window menu, is its first entry.
  if (Z.onGesture) Z.onGesture('rightClick', 'identity', Z.PRIORITY.IDENTITY, function (ctx) {
    var e = ctx.entity();
    if (!e || !e.zefTeshisKey) return false;
    var fid = Z.text(e.zefFeatureId || e.id);
    var feature = Z.isFeatureId(fid);
    var p = feature ? null : ctx.point();
    if (!ZEF.Teshis.menuAc(e, ctx.position, feature ? fid : null, p)) return false;
    Z.preciseHeight(p);  // the menu's map entry reads the point when chosen
    return true;
  });
})();
