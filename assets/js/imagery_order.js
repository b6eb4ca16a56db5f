// Imagery requests on the drawn rectangles: each rectangle ("shape_<id>") is
// outlined in the status colour of its newest request, with "#id · status ·
// date" beside it. The window sends the whole map each time; a rectangle left
// out of it shows only its own drawing again, and a rectangle drawn later gets
// its status as soon as it is drawn.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';
  var ZEF = window.ZEF;

  var DURUMLAR = {
    BEKLEMEDE: { ad: 'Pending', renk: '#ef6c00' },
    DEVAM: { ad: 'In progress', renk: '#039be5' },
    TAMAMLANDI: { ad: 'Completed', renk: '#43a047' },
    REDDEDILDI: { ad: 'Rejected', renk: '#e53935' }
  };
  var BILINMEYEN_RENK = '#757575';

  var ds = new C.CustomDataSource('imageryOrder');
  viewer.dataSources.add(ds);
  var durumlar = {};

  function durumAdi(d) {
    if (DURUMLAR[d]) return DURUMLAR[d].ad;
    var t = Z.text(d);
    return t === '' ? '?' : t;
  }
  function durumRengi(d) { return DURUMLAR[d] ? DURUMLAR[d].renk : BILINMEYEN_RENK; }

  function etiketMetni(giris) {
    var parts = ['#' + Z.text(giris.id), durumAdi(giris.durum)];
    if (Z.text(giris.tarih) !== '') parts.push(Z.text(giris.tarih));
    return parts.join(' · ');
  }

  function sekil(sid) {
    var src = Z.sources && Z.sources.shapes;
    // A colleague's change waiting to be folded is drawn by another entity.
    return src ? Z.liveEntity(src, 'shape_' + sid) : undefined;
  }

  // Draws the outlines again from the last map over the rectangles on the globe
  // now. Entities are restyled in place: one removed and added again under its
  // id in one batch would keep its old drawing.
  function uygula() {
    var n = 0;
    var seen = {};
    ds.entities.suspendEvents();
    try {
      Object.keys(durumlar).forEach(function (sid) {
        var giris = durumlar[sid];
        var e = sekil(sid);
        if (!e || e.zefPending || !e.zefRecord || !giris || typeof giris !== 'object') return;
        var ring = (Array.isArray(e.zefRecord.points) ? e.zefRecord.points : []).filter(function (v) {
          return v && isFinite(Z.num(v.lat, NaN)) && isFinite(Z.num(v.lon, NaN));
        });
        if (ring.length < 3) return;
        var renk = C.Color.fromCssColorString(durumRengi(giris.durum));
        var kid = 'goruntu_' + sid + '_kenar', lid = 'goruntu_' + sid + '_etiket';
        seen[kid] = seen[lid] = true;
        var kenar = ds.entities.getById(kid) || ds.entities.add({ id: kid });
        // On the ground over the rectangle's own clamped edge (a line drawn where
        // the depth test fails would show through the earth too).
        kenar.polyline = { positions: ring.concat([ring[0]]).map(function (v) { return C.Cartesian3.fromDegrees(Z.num(v.lon), Z.num(v.lat), 0); }),
          width: 4, arcType: C.ArcType.RHUMB, clampToGround: true, zIndex: 1, material: renk };
        var c = ring.reduce(function (a, v) { return [a[0] + Z.num(v.lon) / ring.length, a[1] + Z.num(v.lat) / ring.length]; }, [0, 0]);
        var etiket = ds.entities.getById(lid) || ds.entities.add({ id: lid });
        etiket.position = C.Cartesian3.fromDegrees(c[0], c[1]);
        etiket.label = { text: etiketMetni(giris), font: '12px sans-serif', fillColor: renk, outlineColor: C.Color.BLACK,
          outlineWidth: 2, style: C.LabelStyle.FILL_AND_OUTLINE, pixelOffset: new C.Cartesian2(0, 4),
          verticalOrigin: C.VerticalOrigin.TOP, disableDepthTestDistance: Z.nearDepth() };
        // A click on the outline is a click on the rectangle.
        [kenar, etiket].forEach(function (x) {
          x.zefKind = 'shape'; x.zefRecord = e.zefRecord; x.zefFeatureId = 'shape_' + sid;
        });
        n++;
      });
      ds.entities.values.slice().forEach(function (x) { if (!seen[x.id]) ds.entities.remove(x); });
    } finally {
      ds.entities.resumeEvents();
    }
    if (Z.redraw) Z.redraw();
    return n;
  }

  ZEF.ImageryOrder = {
    // map: rectangle id -> {id, durum, tarih} of its newest request. The number of rectangles outlined.
    durumlariYukle: function (map) {
      durumlar = map && typeof map === 'object' && !Array.isArray(map) ? map : {};
      return uygula();
    },
    // What a rectangle shows: its outline colour and label, or null.
    gorunum: function (sid) {
      var k = ds.entities.getById('goruntu_' + Z.text(sid) + '_kenar');
      var l = ds.entities.getById('goruntu_' + Z.text(sid) + '_etiket');
      if (!k || !l) return null;
      return { renk: k.polyline.material.color.getValue(viewer.clock.currentTime).toCssHexString(),
        etiket: l.label.text.getValue(viewer.clock.currentTime) };
    }
  };

  // Rectangles drawn after the map came get their statuses too.
  var ciz = Z.api.visualizeCustomShapes;
  if (typeof ciz === 'function') {
    Z.api.visualizeCustomShapes = function () {
      var r = ciz.apply(this, arguments);
      uygula();
      return r;
    };
  }
});
