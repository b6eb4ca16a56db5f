// The APP-6D symbols of the globe's own kinds of object, beside the place
// table (app6.js): per kind the symbol set and entity digits of its SIDC, and
// the identity it takes while it has none of its own. The context and
// standard-identity digits always come from the object's identity code.
//
// SIDC layout (20 digits): version "10", context, standard identity, symbol
// set (2), status "0", HQ/task force/dummy "0", amplifier "00", entity (6),
// modifiers "0000".
(function (root) {
  'use strict';
  var TURLER = {
    // Land equipment / sensor / radar.
    radar: { ad: 'Radar', set: '15', entity: '220300', oto: '03' },
    // Land equipment / weapon / air defence missile launcher, surface-to-air.
    defense: { ad: 'Hava Savunma Sistemi', set: '15', entity: '111100', oto: '03' },
    // Land equipment / weapon / surface-to-surface missile launcher.
    launcher: { ad: 'Atış Noktası', set: '15', entity: '111300', oto: '03' },
    // Control measure / command and control point / waypoint.
    waypoint: { ad: 'Rota Noktası', set: '25', entity: '131800', oto: '03' },
    // Air, no entity: a contact of which only the frame is known.
    detection: { ad: 'Tespit', set: '01', entity: '000000', oto: '01' },
    // Air track, no entity: ASTERIX says where, not what.
    asterix: { ad: 'ASTERIX İzi', set: '01', entity: '000000', oto: '00' },
    // Air / civilian / fixed wing.
    fr24: { ad: 'Uçuş', set: '01', entity: '120100', oto: '00' },
    // Sea surface / civilian / merchant ship.
    ais: { ad: 'Gemi', set: '30', entity: '140100', oto: '00' },
    // Space / military / satellite.
    satellite: { ad: 'Uydu', set: '05', entity: '110700', oto: '00' },
    // Control measure / protection point / vertical obstruction, tower low.
    obstacle: { ad: 'Engel', set: '25', entity: '282001', oto: '03' }
  };

  function gecerli(kod) { return typeof kod === 'string' && /^[0-2][0-6]$/.test(kod); }

  // The SIDC of a kind in an identity code ('' or null: the kind's own), or
  // '' for a kind the table does not hold.
  function sidc(tur, kod) {
    var t = Object.prototype.hasOwnProperty.call(TURLER, tur) ? TURLER[tur] : null;
    if (!t) return '';
    var k = gecerli(kod) ? kod : t.oto;
    return '10' + k + t.set + '0000' + t.entity + '0000';
  }

  var api = { TURLER: TURLER, sidc: sidc };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  if (root) root.APP6_NESNE = api;
})(typeof window !== 'undefined' ? window : null);
