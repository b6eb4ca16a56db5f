// Zone alerts: the definitions the window holds, each active zone outlined,
// the "🔔 Define Alert" form on the card of an airspace or a drawing, and the
// entry test of every ASTERIX update: a track that comes into an active zone
// within its altitude band brings a tone, a card and one report to the window.
// Every change of the list made here goes back to the window whole.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';
  var ZEF = window.ZEF;
  var FT = 0.3048;
  var CARD_MS = 8000;
  var OUTLINE = C.Color.fromCssColorString('#ffb300');
  var REFS = ['MSL', 'AGL', 'STD'];

  var ds = Z.source('zone_alerts');
  var zones = [];            // the definitions, in the window's order
  var prepared = [];         // the active ones, ready for the test
  var inside = Object.create(null);  // key -> { track id: who (aircraft) }
  // Zones a new list took away (another user's layout): who is inside them is
  // still followed, without alerts, so an aircraft inside all along raises none
  // when its zone comes back.
  var away = Object.create(null);    // key -> prepared zone
  var card = null, cardTimer = null, audio = null, form = null;

  function isMap(v) { return !!v && typeof v === 'object' && !Array.isArray(v); }
  function finite(v) {
    var n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
    return typeof n === 'number' && isFinite(n) ? n : null;
  }
  function refOf(v) {
    var r = Z.text(v).trim().toUpperCase();
    if (r === 'FL') r = 'STD';
    return REFS.indexOf(r) >= 0 ? r : 'MSL';
  }
  // A limit that bounds the band, or null: no value, or a lower limit at or below the ground.
  function limit(s, lower) {
    if (!isMap(s)) return null;
    var ft = finite(s.ft);
    if (ft === null) return null;
    var ref = refOf(s.ref);
    if (lower && ref === 'AGL' && ft <= 0) return null;
    return { ft: ft, ref: ref };
  }
  function ringOf(d) {
    var pts = [];
    (Array.isArray(d.halka) ? d.halka : []).forEach(function (p) {
      var lon = Array.isArray(p) ? finite(p[0]) : null, lat = Array.isArray(p) ? finite(p[1]) : null;
      if (lon !== null && lat !== null) pts.push([lon, lat]);
    });
    return pts;
  }
  // A zone of several rings (an airspace made of parts, or with holes) holds
  // them one after another, each closed by its first point again; a single ring
  // need not be closed.
  function ringsOf(d) {
    var pts = ringOf(d), rings = [], cur = [];
    pts.forEach(function (p) {
      if (cur.length >= 3 && p[0] === cur[0][0] && p[1] === cur[0][1]) { rings.push(cur); cur = []; return; }
      cur.push(p);
    });
    if (cur.length) rings.push(cur);
    return rings.filter(function (r) { return r.length >= 3; });
  }

  // ---- the outlines and the test's own form of the active zones ----

  function prepareRing(pts) {
    var n = pts.length, xs = new Float64Array(n), ys = new Float64Array(n);
    var w = Infinity, e = -Infinity, s = Infinity, no = -Infinity;
    for (var i = 0; i < n; i++) {
      xs[i] = pts[i][0]; ys[i] = pts[i][1];
      if (xs[i] < w) w = xs[i]; if (xs[i] > e) e = xs[i];
      if (ys[i] < s) s = ys[i]; if (ys[i] > no) no = ys[i];
    }
    return { xs: xs, ys: ys, w: w, e: e, s: s, n: no };
  }

  function prepare(d) {
    var rings = ringsOf(d).map(prepareRing);
    if (!rings.length) return null;
    var p = { key: Z.text(d.anahtar), def: d, rings: rings, w: Infinity, e: -Infinity, s: Infinity, n: -Infinity,
              alt: limit(d.alt, true), ust: limit(d.ust, false) };
    rings.forEach(function (r) {
      p.w = Math.min(p.w, r.w); p.e = Math.max(p.e, r.e); p.s = Math.min(p.s, r.s); p.n = Math.max(p.n, r.n);
    });
    return p;
  }

  // `reload`: a whole new list, not the user's change of one zone.
  function redraw(reload) {
    var before = prepared;
    ds.entities.suspendEvents();
    try {
      ds.entities.removeAll();
      prepared = [];
      zones.forEach(function (d) {
        if (d.aktif === false) return;
        var p = prepare(d);
        if (!p) return;
        prepared.push(p);
        p.rings.forEach(function (r, k) {
          var flat = [];
          for (var i = 0; i < r.xs.length; i++) flat.push(r.xs[i], r.ys[i]);
          flat.push(r.xs[0], r.ys[0]);
          ds.entities.add({
            id: 'bolge_uyari:' + p.key + (k ? ':' + k : ''),
            name: Z.text(d.ad),
            // Wide enough to show beside a drawing's own edge.
            polyline: { positions: C.Cartesian3.fromDegreesArray(flat), width: 10, clampToGround: true,
                        material: new C.PolylineGlowMaterialProperty({ color: OUTLINE, glowPower: 0.25 }) }
          });
        });
      });
    } finally {
      ds.entities.resumeEvents();
    }
    // A zone no longer tested forgets who was inside it, unless a new list took it away.
    var live = Object.create(null);
    prepared.forEach(function (p) { live[p.key] = true; delete away[p.key]; });
    if (reload) before.forEach(function (p) { if (!live[p.key]) away[p.key] = p; });
    Object.keys(inside).forEach(function (k) { if (!live[k] && !away[k]) delete inside[k]; });
    Z.redraw();
  }

  function report() { Z.send('onBolgeUyarilari', zones); }

  function find(key) {
    key = Z.text(key);
    for (var i = 0; i < zones.length; i++) if (Z.text(zones[i].anahtar) === key) return i;
    return -1;
  }

  // ---- the zone test ----

  // Inside an odd number of the zone's rings: within a part and not in one of
  // its holes (the parts of an airspace do not overlap).
  function inZone(p, x, y) {
    var c = false;
    for (var k = 0; k < p.rings.length; k++) {
      var r = p.rings[k];
      if (x >= r.w && x <= r.e && y >= r.s && y <= r.n && inRing(r, x, y)) c = !c;
    }
    return c;
  }

  function inRing(p, x, y) {
    var c = false, xs = p.xs, ys = p.ys, n = xs.length;
    for (var i = 0, j = n - 1; i < n; j = i++) {
      if ((ys[i] > y) !== (ys[j] > y) && x < (xs[j] - xs[i]) * (y - ys[i]) / (ys[j] - ys[i]) + xs[i]) c = !c;
    }
    return c;
  }

  function groundFt(lat, lon) {
    var h = viewer.scene.globe.getHeight(C.Cartographic.fromDegrees(lon, lat));
    return typeof h === 'number' && isFinite(h) ? h / FT : null;
  }

  // The track's altitude in a reference, in feet, or null when it has none.
  function altitudeIn(t, ref) {
    if (ref === 'STD') {
      var pa = finite(t.irtifa_pa_ft);
      if (pa !== null) return pa;
      var fl = finite(t.flight_level);
      return fl !== null ? fl * 100 : null;
    }
    var msl = finite(t.irtifa_msl_ft);
    if (msl === null) { var m = finite(t.alt_m); msl = m !== null ? m / FT : null; }
    if (msl === null || ref === 'MSL') return msl;
    var g = groundFt(t.lat, t.lon);
    return g === null ? null : msl - g;
  }

  function inBand(p, t) {
    if (p.alt) {
      var a = altitudeIn(t, p.alt.ref);
      if (a === null || a < p.alt.ft) return false;
    }
    if (p.ust) {
      var u = altitudeIn(t, p.ust.ref);
      if (u === null || u > p.ust.ft) return false;
    }
    return true;
  }

  function violation(p, t, id) {
    var v = { bolge: Z.text(p.def.ad || p.key), etiket: Z.text(p.def.etiket), anahtar: p.key, id: id,
              callsign: Z.text(t.callsign || '').trim(), lat: t.lat, lon: t.lon };
    var m = finite(t.alt_m);
    if (m === null) { var msl = finite(t.irtifa_msl_ft); m = msl !== null ? msl * FT : null; }
    if (m === null) v.irtifaBilinmiyor = true; else v.alt_m = m;
    return v;
  }

  // Who a track is, where and when (`at`, seconds) it was heard: one rule for
  // "the same aircraft" with the tracks' cards and the window (live.js).
  function who(r, id, lat, lon, at) { return Z.aircraftOf(r, id, lat, lon, at); }
  var sameAircraft = function (a, b, aNow) { return Z.sameAircraft(a, b, aNow); };
  // The track was inside under another name: the same aircraft, renamed. One
  // still heard in this update is taken where it is now.
  function renamed(was, id, w, heard) {
    for (var old in was) {
      if (old === id) continue;
      var h = heard[old];
      if (sameAircraft(was[old], w, h && function () { return who(h.r, h.id, h.lat, h.lon, w.at); })) return true;
    }
    return false;
  }

  // The fields of a track the band and the alert read.
  function bandRecord(t) {
    return { lat: t.lat, lon: t.lon, alt_m: t.r.alt_m, flight_level: t.r.flight_level,
             irtifa_pa_ft: t.r.irtifa_pa_ft, irtifa_msl_ft: t.r.irtifa_msl_ft, callsign: t.r.callsign };
  }
  // Who is inside a zone, without a word.
  function insideOf(p, tracks) {
    var now = Object.create(null);
    tracks.forEach(function (t) {
      if (t.lon < p.w || t.lon > p.e || t.lat < p.s || t.lat > p.n || !inZone(p, t.lon, t.lat)) return;
      if (inBand(p, bandRecord(t))) now[t.id] = who(t.r, t.id, t.lat, t.lon, Date.now() / 1000);
    });
    return now;
  }

  // One ASTERIX update: every entry from outside to inside an active zone.
  function test(list) {
    var tracks = [];
    (Array.isArray(list) ? list : []).forEach(function (r, i) {
      if (!isMap(r)) return;
      var lat = finite(r.lat), lon = finite(r.lon);
      if (lat === null || lon === null) return;
      tracks.push({ id: r.id === undefined || r.id === null ? String(i) : Z.text(r.id), r: r, lat: lat, lon: lon });
    });
    // The tracks heard in this update: a silent one only repeats its last place.
    var at = Date.now() / 1000, heard = Object.create(null);
    tracks.forEach(function (t) { if (t.r.stale_s === undefined || t.r.stale_s === null) heard[t.id] = t; });
    var fresh = [];
    prepared.forEach(function (p) {
      var was = inside[p.key] || Object.create(null), now = Object.create(null);
      for (var k = 0; k < tracks.length; k++) {
        var t = tracks[k];
        if (t.lon < p.w || t.lon > p.e || t.lat < p.s || t.lat > p.n) continue;
        if (!inZone(p, t.lon, t.lat)) continue;
        var r = bandRecord(t);
        if (!inBand(p, r)) continue;
        var w = who(t.r, t.id, t.lat, t.lon, at);
        now[t.id] = w;
        if (!was[t.id] && !renamed(was, t.id, w, heard)) fresh.push(violation(p, r, t.id));
      }
      inside[p.key] = now;
    });
    Object.keys(away).forEach(function (key) { inside[key] = insideOf(away[key], tracks); });
    fresh.forEach(function (v) { Z.send('onBolgeIhlali', v); });
    if (fresh.length) { showCard(fresh); tone(); }
    B.ihlaller += fresh.length;
    return fresh.length;
  }

  // ---- the alert: a tone and a card ----

  function tone() {
    try {
      var Ctx = window.AudioContext || window.webkitAudioContext;
      if (!Ctx) return;
      audio = audio || new Ctx();
      var t = audio.currentTime;
      [0, 0.3].forEach(function (at) {
        var osc = audio.createOscillator(), gain = audio.createGain();
        osc.type = 'sine';
        osc.frequency.value = 660;
        gain.gain.value = 0.1;
        osc.connect(gain);
        gain.connect(audio.destination);
        osc.start(t + at);
        osc.stop(t + at + 0.2);
      });
      B.tones++;
    } catch (e) {
      // No audio device: the card still tells.
    }
  }

  function line(parent, text, bold) {
    var d = document.createElement('div');
    d.textContent = Z.shown(text);
    if (bold) d.style.fontWeight = 'bold';
    parent.appendChild(d);
  }
  function hideCard() {
    if (cardTimer) { clearTimeout(cardTimer); cardTimer = null; }
    if (card && card.parentNode) card.parentNode.removeChild(card);
    card = null;
  }
  function showCard(fresh) {
    hideCard();
    card = document.createElement('div');
    card.id = 'bolgeUyariCard';
    var s = card.style;
    s.position = 'absolute'; s.top = '12px'; s.left = '50%'; s.transform = 'translateX(-50%)'; s.zIndex = '1000';
    s.background = 'rgba(110, 60, 0, 0.94)'; s.color = '#fff'; s.border = '2px solid #ffb300';
    s.borderRadius = '6px'; s.padding = '8px 12px'; s.font = '13px sans-serif'; s.minWidth = '200px';
    line(card, '🔔 Zone alert', true);
    fresh.forEach(function (v) {
      var box = document.createElement('div');
      box.className = 'bolgeUyariCardItem';
      box.style.marginTop = '6px';
      line(box, (v.callsign || v.id) + ' → ' + v.bolge, true);
      if (v.etiket) line(box, v.etiket);
      line(box, v.irtifaBilinmiyor ? 'Altitude unknown' : Math.round(v.alt_m / FT) + ' ft');
      card.appendChild(box);
    });
    (document.getElementById('cesiumContainer') || document.body).appendChild(card);
    cardTimer = setTimeout(hideCard, CARD_MS);
  }

  // ---- the definition form ----

  function closeForm() {
    if (form && form.parentNode) form.parentNode.removeChild(form);
    form = null;
  }

  function field(parent, label, value, name) {
    var row = document.createElement('label');
    row.style.display = 'block'; row.style.marginTop = '4px';
    var span = document.createElement('span');
    span.textContent = label;
    span.style.display = 'inline-block'; span.style.minWidth = '90px';
    var input = document.createElement('input');
    input.type = 'text'; input.name = name; input.value = value;
    input.style.width = '150px';
    row.appendChild(span); row.appendChild(input);
    parent.appendChild(row);
    return input;
  }

  function limitField(parent, label, s, name) {
    var input = field(parent, label, isMap(s) && finite(s.ft) !== null ? String(s.ft) : '', name + '_ft');
    input.style.width = '80px';
    input.placeholder = 'ft';
    var sel = document.createElement('select');
    sel.name = name + '_ref';
    REFS.forEach(function (r) {
      var o = document.createElement('option');
      o.value = r; o.textContent = r;
      sel.appendChild(o);
    });
    sel.value = isMap(s) ? refOf(s.ref) : 'MSL';
    sel.style.marginLeft = '4px';
    input.parentNode.appendChild(sel);
    return { input: input, sel: sel };
  }

  // The limit a field gives: { value } or { error }, held to the window's altitude bounds.
  function readLimit(f, label) {
    var t = f.input.value.trim();
    if (t === '') return { value: { ft: null, ref: f.sel.value } };
    var n = Number(t);
    if (!isFinite(n)) return { error: 'Altitude limits are numbers of feet.' };
    if (n < bounds.ftMin || n > bounds.ftMax)
      return { error: label + ' must be between ' + bounds.ftMin + ' and ' + bounds.ftMax + ' ft.' };
    return { value: { ft: Math.round(n), ref: f.sel.value } };
  }

  // Whether a lower limit lies above the upper one; AGL against another reference is not compared.
  function reversed(a, u) {
    if (a.ft === null || u.ft === null) return false;
    if (a.ref !== u.ref && (a.ref === 'AGL' || u.ref === 'AGL')) return false;
    return a.ft > u.ft;
  }

  // The bounds of a name and a label in characters, as the window sends them with the list.
  var bounds = { ad: Infinity, etiket: Infinity, ftMin: -Infinity, ftMax: Infinity };
  // Why a name or label is refused, in the window's words, or null.
  function nameFault(field, text, max) {
    var n = Array.from(text).length;
    if (n > max) return field + ' en çok ' + max + ' karakter olabilir (' + n + ' karakter)';
    if (Z.shown(text) !== text) return field + ' tek satır olmalı, denetim karakteri içeremez';
    return null;
  }

  function openForm(key, name, ring) {
    closeForm();
    var old = find(key) >= 0 ? zones[find(key)] : {};
    form = document.createElement('div');
    form.id = 'bolgeUyariForm';
    var s = form.style;
    s.position = 'absolute'; s.top = '60px'; s.right = '12px'; s.zIndex = '1001';
    s.background = 'rgba(20, 24, 30, 0.96)'; s.color = '#eee'; s.border = '1px solid #ffb300';
    s.borderRadius = '6px'; s.padding = '10px 12px'; s.font = '13px sans-serif';
    line(form, '🔔 Define Alert', true);
    // Stored names are offered as text, so Save never sends a control the box hid.
    var offered = Z.shown(old.ad !== undefined ? old.ad : name);
    var nameIn = field(form, 'Name', offered, 'ad');
    var labelIn = field(form, 'Label', Z.shown(old.etiket), 'etiket');
    var lower = limitField(form, 'Lower limit', old.alt, 'alt');
    var upper = limitField(form, 'Upper limit', old.ust, 'ust');
    var err = document.createElement('div');
    err.className = 'bolgeUyariFormError';
    err.style.color = '#ff8080'; err.style.marginTop = '6px'; err.style.minHeight = '1em';
    form.appendChild(err);
    var bar = document.createElement('div');
    bar.style.marginTop = '6px';
    var save = document.createElement('button');
    save.type = 'button'; save.textContent = 'Save'; save.name = 'kaydet';
    var cancel = document.createElement('button');
    cancel.type = 'button'; cancel.textContent = 'Cancel'; cancel.name = 'vazgec';
    cancel.style.marginLeft = '6px';
    bar.appendChild(save); bar.appendChild(cancel);
    form.appendChild(bar);
    cancel.addEventListener('click', closeForm);
    save.addEventListener('click', function () {
      var a = readLimit(lower, 'Lower limit'), u = readLimit(upper, 'Upper limit');
      if (a.error || u.error) { err.textContent = a.error || u.error; return; }
      if (reversed(a.value, u.value)) { err.textContent = 'The lower limit is above the upper limit.'; return; }
      var ad = nameIn.value.trim() || offered;
      // The window's rule for a name and a label, asked here too, so a refused
      // one keeps the form open with its field named.
      var fault = nameFault('Ad (Name)', ad, bounds.ad) || nameFault('Etiket (Label)', labelIn.value, bounds.etiket);
      if (fault) { err.textContent = fault + '.'; return; }
      B.tanimla({ anahtar: key, ad: ad, halka: ring, alt: a.value, ust: u.value,
                  etiket: labelIn.value, aktif: true });
      closeForm();
      Z.toast('Zone alert saved: ' + Z.shown(ad));
    });
    (document.getElementById('cesiumContainer') || document.body).appendChild(form);
    nameIn.focus();
    return form;
  }

  // Every ring of a GeoJSON polygon or multipolygon, its holes too, as [lon, lat]
  // lists of 3 or more points.
  function polygonRings(g) {
    if (!isMap(g)) return [];
    var polys = g.type === 'Polygon' ? [g.coordinates] : g.type === 'MultiPolygon' ? g.coordinates : [];
    var out = [];
    (Array.isArray(polys) ? polys : []).forEach(function (pg) {
      (Array.isArray(pg) ? pg : []).forEach(function (ring) {
        var pts = [];
        (Array.isArray(ring) ? ring : []).forEach(function (c) {
          var lon = Array.isArray(c) ? finite(c[0]) : null, lat = Array.isArray(c) ? finite(c[1]) : null;
          if (lon !== null && lat !== null) pts.push([lon, lat]);
        });
        if (pts.length >= 3) out.push(pts);
      });
    });
    return out;
  }

  // The zone of a card's entity: its key and its outline as [lon, lat], or null.
  function zoneOf(e) {
    var r = e.zefRecord || {};
    if (e.zefKind === 'shape') {
      var pts = (Array.isArray(r.points) ? r.points : []).map(function (v) {
        return [finite(v && v.lon), finite(v && v.lat)];
      }).filter(function (p) { return p[0] !== null && p[1] !== null; });
      return { key: Z.text(e.zefFeatureId || e.id), name: Z.text(r.name || e.name), ring: pts };
    }
    if (e.zefKind === 'openaip' && e.polygon) {
      // Every polygon of the airspace, not only the one clicked, with its holes: one alert covers them all.
      var parts = polygonRings(r.geometry);
      if (parts.length > 1) {
        var all = [];
        parts.forEach(function (pr) {
          all = all.concat(pr);
          var a = pr[0], b = pr[pr.length - 1];
          if (a[0] !== b[0] || a[1] !== b[1]) all.push([a[0], a[1]]);
        });
        return { key: 'openaip_asp_' + Z.text(e.zefId), name: Z.text(e.name), ring: all };
      }
      var h = e.polygon.hierarchy && e.polygon.hierarchy.getValue(viewer.clock.currentTime);
      var pos = h && (h.positions || h);
      var ring = (Array.isArray(pos) ? pos : []).map(function (c) {
        var g = C.Cartographic.fromCartesian(c);
        return [C.Math.toDegrees(g.longitude), C.Math.toDegrees(g.latitude)];
      });
      return { key: 'openaip_asp_' + Z.text(e.zefId), name: Z.text(e.name), ring: ring };
    }
    return null;
  }

  Z.cardActions = Z.cardActions || [];
  Z.cardActions.push(function (e, r, actions) {
    var z = zoneOf(e);
    if (!z || z.ring.length < 3) return;
    actions.push({ label: '🔔 Define Alert', run: function () { openForm(z.key, z.name, z.ring); } });
  });

  // ---- what the window calls ----

  var B = {
    tones: 0,
    ihlaller: 0,
    yukle: function (list, limits) {
      zones = (Array.isArray(list) ? list : []).filter(isMap);
      if (isMap(limits)) {
        if (finite(limits.ad) !== null) bounds.ad = finite(limits.ad);
        if (finite(limits.etiket) !== null) bounds.etiket = finite(limits.etiket);
        if (finite(limits.ft_en_az) !== null) bounds.ftMin = finite(limits.ft_en_az);
        if (finite(limits.ft_en_cok) !== null) bounds.ftMax = finite(limits.ft_en_cok);
      }
      redraw(true);
      return zones.length;
    },
    aktifYap: function (key, on) {
      var i = find(key);
      if (i < 0) return false;
      zones[i].aktif = !!on;
      redraw();
      report();
      return true;
    },
    kaldir: function (key) {
      var i = find(key);
      if (i < 0) return false;
      zones.splice(i, 1);
      redraw();
      report();
      return true;
    },
    bolgeyeGit: function (key) {
      var i = find(key);
      if (i < 0) return false;
      var pts = ringOf(zones[i]);
      if (pts.length < 3) return false;
      var w = Infinity, e = -Infinity, s = Infinity, n = -Infinity;
      pts.forEach(function (p) { w = Math.min(w, p[0]); e = Math.max(e, p[0]); s = Math.min(s, p[1]); n = Math.max(n, p[1]); });
      var dx = Math.max((e - w) * 0.2, 0.01), dy = Math.max((n - s) * 0.2, 0.01);
      viewer.camera.flyTo({ destination: C.Rectangle.fromDegrees(Math.max(w - dx, -180), Math.max(s - dy, -90),
        Math.min(e + dx, 180), Math.min(n + dy, 90)), duration: 1.5 });
      return true;
    },
    // A definition from the form: added, or put in place of the one with its key.
    tanimla: function (d) {
      var i = find(d.anahtar);
      if (i >= 0) zones[i] = d; else zones.push(d);
      redraw();
      report();
      return zones.length;
    },
    liste: function () { return JSON.parse(JSON.stringify(zones)); },
    etkinSayisi: function () { return prepared.length; },
    izle: test,
    izleriUnut: function () { inside = Object.create(null); },
    formAc: function (key, name, ring) { return !!openForm(Z.text(key), name, ring); },
    cardText: function () { return card ? card.textContent : ''; }
  };
  ZEF.BolgeUyari = B;
});
