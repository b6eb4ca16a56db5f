// The APP-6D symbology table of place categories: one row per symbol a place
// category may take. tools/app6_katalog.js writes the program's catalogue
// (assets/app6_katalog.json) and its icons from this table, so the two agree.
(function (root) {
  'use strict';
  var TABLO = [
    { id: 'app6_yer', ad: 'Genel Yer', sidc: '10032500001305000000', emoji: '📍',
      yer_kategorileri: [], kaynaklar: ['tur:place'] },
    { id: 'app6_karargah', ad: 'Karargâh', sidc: '10031002001100000000', emoji: '🏛️',
      yer_kategorileri: ['karargah'], kaynaklar: ['tur:unit'] },
    { id: 'app6_piyade', ad: 'Piyade Birliği', sidc: '10031000001211000000', emoji: '🪖',
      yer_kategorileri: ['piyade'], kaynaklar: ['tur:unit'] },
    { id: 'app6_zirhli', ad: 'Zırhlı Birlik', sidc: '10031000001205000000', emoji: '🛡️',
      yer_kategorileri: ['zirhli'], kaynaklar: ['tur:unit'] },
    { id: 'app6_topcu', ad: 'Topçu Birliği', sidc: '10031000001303000000', emoji: '💥',
      yer_kategorileri: ['topcu'], kaynaklar: ['tur:unit'] },
    { id: 'app6_hava_savunma', ad: 'Hava Savunma', sidc: '10031000001301000000', emoji: '🚀',
      yer_kategorileri: ['hava_savunma'], kaynaklar: ['tur:unit'] },
    { id: 'app6_meteoroloji', ad: 'Meteoroloji Birimi', sidc: '10031000001306000000', emoji: '🌦️',
      yer_kategorileri: ['meteoroloji'], kaynaklar: ['tur:unit'] },
    { id: 'app6_ikmal', ad: 'İkmal Noktası', sidc: '10031000001634000000', emoji: '📦',
      yer_kategorileri: ['ikmal', 'depo'], kaynaklar: ['tur:unit'] },
    { id: 'app6_saglik', ad: 'Sağlık Birimi', sidc: '10031000001613000000', emoji: '🏥',
      yer_kategorileri: ['saglik', 'hastane'], kaynaklar: ['tur:unit'] },
    { id: 'app6_havacilik', ad: 'Havacılık Birliği', sidc: '10031000001206000000', emoji: '🚁',
      yer_kategorileri: ['havacilik'], kaynaklar: ['tur:unit'] },
    { id: 'app6_istihbarat', ad: 'İstihbarat', sidc: '10031000001213000000', emoji: '🔭',
      yer_kategorileri: ['istihbarat', 'gozetleme'], kaynaklar: ['tur:unit'] }
  ];

  // The symbol code of a place: the window's chosen code, else the row of its
  // category (a built-in category by id, a user one by the rows that stand for
  // it), else the general place row; the identity digits come from `teshis`.
  function sidcFor(place) {
    var p = place || {};
    var code = String(p.app6_sidc || '');
    if (!/^\d{20}$/.test(code)) {
      var cat = p.category === undefined || p.category === null ? '' : String(p.category);
      var row = null, i;
      if (cat.indexOf('app6_') === 0) {
        for (i = 0; i < TABLO.length && !row; i++) if (TABLO[i].id === cat) row = TABLO[i];
      } else if (cat) {
        for (i = 0; i < TABLO.length && !row; i++) if (TABLO[i].yer_kategorileri.indexOf(cat) >= 0) row = TABLO[i];
      }
      for (i = 0; i < TABLO.length && !row; i++) if (TABLO[i].kaynaklar.indexOf('tur:place') >= 0) row = TABLO[i];
      code = row ? row.sidc : '';
    }
    var t = String(p.teshis === undefined || p.teshis === null ? '' : p.teshis);
    if (code && /^\d{2}$/.test(t)) code = code.slice(0, 2) + t + code.slice(4);
    return code;
  }

  var api = { TABLO: TABLO, sidcFor: sidcFor };
  if (typeof module !== 'undefined' && module.exports) module.exports = api;
  if (root) root.APP6 = api;
})(typeof window !== 'undefined' ? window : null);
